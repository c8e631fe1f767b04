# Sourced by scripts/test-windows after the program's own run (it uses that
# run's helpers: fail, wait_window, wait_exit and the installed folder
# $install_a). Two stages:
#   - pictures: the main window, the composer with the table panel, the
#     preview, the check report and the split window, each opened by
#     brevantis-gallery.exe on a sample list and workbook, at 100 % on a
#     1366 x 768 screen and at 150 % on a 1920 x 1080 one, kept as
#     $run/pictures/{view}-{width}x{height}-{scale}.png;
#   - the list import and the table under a Vietnamese locale (Wine's LANG):
#     separators as Windows' regional settings give them.
# Leaves the desktop and the display scale as it found them.

samples="$WINEPREFIX/drive_c/Mẫu"
rm -rf "$samples" && mkdir -p "$samples"
/usr/bin/python3 tests/windows/sample_workbooks.py "$samples/Danh sách khách hàng.xlsx" "$samples/Công nợ.xlsx"
cp "$out/tools/window-gallery/brevantis-gallery.exe" "$install_a/"
mkdir -p "$run/pictures"
# Each view starts from no kept state, and the later stages find none of the gallery's.
gallery_data="$WINEPREFIX/drive_c/users/$(whoami)/AppData/Roaming/Brevantis"

# picture VIEW WINDOW_TITLE NAME: opens the view, waits for its window (of
# this process only), keeps the desktop as $run/pictures/NAME.png.
picture() {
  local view=$1 title=$2 name=$3 gallery desktop
  rm -rf "$gallery_data"
  wine "C:\\Brevantis chạy thử\\brevantis-gallery.exe" "$view" 'C:\Mẫu\Danh sách khách hàng.xlsx' \
    'C:\Mẫu\Công nợ.xlsx' >"$run/pictures/$name.log" 2>&1 &
  gallery=$!
  if wait_window "$title" 60 "$gallery" >/dev/null; then
    sleep 2  # let it paint
    desktop=$(desktop_window)
    if [ -z "$desktop" ] || ! xwd -id "$desktop" -silent | xwdtopnm 2>/dev/null | pnmtopng >"$run/pictures/$name.png"; then
      fail "no picture of the view '$view': the Wine desktop's window was not found"
    fi
  else
    fail "the gallery's view '$view' never showed its window '$title' ($run/pictures/$name.log)"
  fi
  kill "$gallery" 2>/dev/null || true
  wait "$gallery" 2>/dev/null || true
}

pictures_start=$SECONDS
for setting in 1366x768:96:100 1920x1080:144:150; do
  IFS=: read -r size dpi scale <<<"$setting"
  wine_desktop "$size"
  wine_dpi "$dpi"
  wine_restart
  picture main '^Brevantis$' "main-$size-$scale"
  picture composer '^Brevantis$' "composer-$size-$scale"
  picture preview '^Hiển thị bảng xem trước Email$' "preview-$size-$scale"
  picture check '^Kiểm tra danh sách$' "check-report-$size-$scale"
  picture split '^Cấu hình tách file Excel$' "split-$size-$scale"
done
wine_desktop "$WINE_SCREEN"
wine_dpi 96
wine_restart
rm -rf "$gallery_data"
echo "test-windows: $(find "$run/pictures" -name '*.png' | wc -l) pictures in $run/pictures ($((SECONDS - pictures_start)) s)"

# The list import and the table under Vietnamese regional settings (Wine takes
# the user's locale from the environment): "." groups thousands, "," marks
# decimals (the blank before the percent sign is the format's own).
cp "$out/tools/brevantis-dev/brevantis-dev.exe" "$out/Brevantis/"*.dll "$samples/"
LC_ALL=vi_VN.UTF-8 LANG=vi_VN.UTF-8 timeout 60 wine 'C:\Mẫu\brevantis-dev.exe' read-list 'C:\Mẫu\Danh sách khách hàng.xlsx' \
  >"$run/vi-read-list.txt" 2>&1 || true
LC_ALL=vi_VN.UTF-8 LANG=vi_VN.UTF-8 timeout 60 wine 'C:\Mẫu\brevantis-dev.exe' render-table 'C:\Mẫu\Công nợ.xlsx' A1:E1 A2:E9 0 KH001 \
  --as-shown >"$run/vi-render-table.txt" 2>&1 || true
vi_list=$(head -1 "$run/vi-read-list.txt" | grep -o '"[0-9][0-9.,]*[  ]\?%\?"' | tr '\n' ' ')
vi_table=$(grep -o '>[0-9][0-9.,]*[  ]\?%\?<' "$run/vi-render-table.txt" | head -2 | tr '\n' ' ')
if [[ "$vi_list" == *'"12.500.000" "12,5 %"'* ]] && [[ "$vi_table" == *'>12.500.000< >12,5 %<'* ]]; then
  echo "test-windows: under a Vietnamese locale the list and the table show 12.500.000 and 12,5 %"
else
  fail "under a Vietnamese locale the list shows $vi_list and the table $vi_table, not 12.500.000 and 12,5 %" \
    "($run/vi-read-list.txt, $run/vi-render-table.txt)"
fi
