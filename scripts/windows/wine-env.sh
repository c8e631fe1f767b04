# Sourced by scripts/test-windows: the Wine runs' surroundings, made to look
# like Windows and to touch nothing of anyone else's.
#   - an X server of our own, on a display number the server picked as free
#     (Xvfb -displayfd), so no other program's windows are ever seen;
#   - every program inside a Wine virtual desktop the size of that screen,
#     where dialogs paint as on Windows (outside it some stay black);
#   - the host's fonts without colour bitmap fonts, and "Segoe UI" (the
#     program's face, and the system's faces as on Windows 10) replaced by
#     Noto Sans, which has every Vietnamese letter;
#   - wine_env_stop, for the caller's exit trap: Wine's server of this prefix
#     and the X server end, nothing is left behind.
# Needs: run (the output folder) and WINEPREFIX set. Sets DISPLAY, WINE_SCREEN
# (WIDTHxHEIGHT) and FONTCONFIG_FILE. Provides wine_desktop, wine_dpi,
# wine_restart, desktop_window and wine_env_stop.

WINE_SCREEN=${WINE_SCREEN:-1920x1080}
wine_env_xvfb=""

wine_env_stop() {
  wineserver -k 2>/dev/null || true
  if [ -n "$wine_env_xvfb" ]; then
    kill "$wine_env_xvfb" 2>/dev/null || true
    wait "$wine_env_xvfb" 2>/dev/null || true
    wine_env_xvfb=""
  fi
}

# A Wine server left from an earlier run in this prefix keeps that run's X
# display, and its programs would see that display's screen, or none.
wineserver -k 2>/dev/null || true

# The X server, there before Wine's first program: the desktop that program
# starts would otherwise have no display. It writes its display number once
# it accepts connections.
rm -f "$run/display-number"
Xvfb -displayfd 3 -screen 0 "${WINE_SCREEN}x24" -nolisten tcp 3>"$run/display-number" >"$run/xvfb.log" 2>&1 &
wine_env_xvfb=$!
for _ in $(seq 100); do
  [ -s "$run/display-number" ] && break
  kill -0 "$wine_env_xvfb" 2>/dev/null || break
  sleep 0.1
done
if [ ! -s "$run/display-number" ]; then
  echo "test-windows: the X server did not start ($run/xvfb.log)" >&2
  cat "$run/xvfb.log" >&2
  wine_env_stop
  exit 1
fi
export DISPLAY=:$(tr -dc 0-9 <"$run/display-number")

[ -f "$WINEPREFIX/system.reg" ] || wineboot --init >/dev/null 2>&1

# wine_desktop WIDTHxHEIGHT: the programs started from now on run in a
# virtual desktop of that size (a desktop already open keeps its size until
# the Wine server ends: see wine_restart).
# wine_reg ARGS...: one `wine reg` call, quiet. Wine's server may still be
# taking the last program down, and a call then can fail for that alone: it
# is tried again before it counts, and a failure says which call it was.
wine_reg() {
  local _
  for _ in 1 2 3; do
    wine reg "$@" >/dev/null 2>&1 && return 0
    sleep 1
  done
  echo "wine reg $* failed" >&2
  return 1
}

wine_desktop() {
  wine_reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d Default /f
  wine_reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d "$1" /f
}

# wine_dpi DOTS_PER_INCH: the display scale the programs started from now on
# see (96: 100 %, 144: 150 %), as Windows' display settings set it. The
# system's faces (captions, menus, messages: Qt's default font) are Windows
# 10's, Segoe UI 9 pt, in pixels of that scale; Wine's own are a Tahoma that
# lacks letters such as "ấ".
wine_dpi() {
  local metric logfont
  wine_reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$1" /f
  wine_reg add 'HKCU\Software\Wine\Fonts' /v LogPixels /t REG_DWORD /d "$1" /f
  # A LOGFONTW: height, width, escapement, orientation, weight; italic ... pitch; the face.
  logfont=$(python3 -c 'import struct, sys; h = -round(9 * int(sys.argv[1]) / 72)
print(struct.pack("<5i8B64s", h, 0, 0, 0, 400, 0, 0, 0, 1, 0, 0, 5, 0, "Segoe UI".encode("utf-16-le")).hex())' "$1")
  for metric in CaptionFont SmCaptionFont MenuFont StatusFont MessageFont IconFont; do
    wine_reg add 'HKCU\Control Panel\Desktop\WindowMetrics' /v "$metric" /t REG_BINARY /d "$logfont" /f
  done
}

# wine_restart: ends every program of the prefix and its server, so that the
# next program opens a new desktop with the settings above.
wine_restart() {
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
}

# desktop_window: the X window of the virtual desktop (on our own display,
# so it is ours); every Windows window is drawn inside it.
desktop_window() {
  xdotool search --onlyvisible --name ' - Wine desktop$' 2>/dev/null | head -1 || true
}

# Wine offers the host's fonts to Windows programs. A colour bitmap font (the
# host's emoji font) is none that Windows' GDI offers, and Wine describes it
# with outline metrics that point nowhere: Qt reading them faults, and its
# huge bitmap sizes stretch every button that shows a symbol. The runs see
# every other font of the host, through a font configuration of their own.
fonts=$run/fonts
mkdir -p "$fonts"
color_fonts=$(fc-list ':color=true' file | sed 's/: *$//')
fc-list : file | sed 's/: *$//' | while IFS= read -r file; do
  grep -qxF -- "$file" <<<"$color_fonts" || ln -sf "$file" "$fonts/"
done
# Marlett (fonts-wine) draws the frames' buttons; Wine does not load its own
# fonts folder by itself.
[ -f /usr/share/wine/fonts/marlett.ttf ] && ln -sf /usr/share/wine/fonts/marlett.ttf "$fonts/"
printf '<?xml version="1.0"?>\n<fontconfig><dir>%s</dir><cachedir>%s</cachedir></fontconfig>\n' \
  "$fonts" "$run/font-cache" >"$run/fonts.conf"
export FONTCONFIG_FILE=$run/fonts.conf
# Wine also loads the fonts its registry remembers from earlier runs.
for key in 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\Fonts' \
  'HKLM\Software\Microsoft\Windows\CurrentVersion\Fonts' 'HKCU\Software\Wine\Fonts\External Fonts'; do
  wine reg query "$key" 2>/dev/null | tr -d '\r' | while IFS= read -r line; do
    [[ "$line" == *"    REG_SZ    "* ]] || continue
    name=${line%%    REG_SZ    *} data=${line##*    REG_SZ    }
    while IFS= read -r file; do
      [ -n "$file" ] && [ "$data" = "Z:${file//\//\\}" ] && wine reg delete "$key" /v "${name#    }" /f >/dev/null 2>&1
    done <<<"$color_fonts"
  done
done
# The program asks for "Segoe UI", which Wine lacks: without a replacement Qt
# falls back to a serif face that detaches the horn of "Ữ".
fc-list 'Noto Sans:style=Regular' family | grep -qx 'Noto Sans' || {
  echo "test-windows: the font Noto Sans is missing (fonts-noto-core; scripts/install-deps installs it)" >&2
  wine_env_stop
  exit 1
}
for face in 'Segoe UI' 'Segoe UI Semibold' 'Segoe UI Light'; do
  wine_reg add 'HKCU\Software\Wine\Fonts\Replacements' /v "$face" /d 'Noto Sans' /f
done
wine_desktop "$WINE_SCREEN"
wine_dpi 96
wine_restart
