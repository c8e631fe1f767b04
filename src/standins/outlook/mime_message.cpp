#include "standins/outlook/mime_message.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <gmime/gmime.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "automation/automation.h"

namespace mime_message {

namespace {

void initialise_once() {
  static std::once_flag once;
  std::call_once(once, [] { g_mime_init(); });
}

struct Unref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T>
using Owned = std::unique_ptr<T, Unref>;

struct FreeDate {
  void operator()(GDateTime* date) const { g_date_time_unref(date); }
};
struct FreeText {
  void operator()(char* text) const { g_free(text); }
};

// Mail programs take ';' between addresses as well as ','; the parser takes
// only ','. Separators inside quoted names, comments or <...> are kept.
std::string comma_separated(const std::string& addresses) {
  std::string result = addresses;
  bool quoted = false;
  int comment = 0;
  bool angle = false;
  for (std::size_t i = 0; i < result.size(); ++i) {
    const char c = result[i];
    if (quoted) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        quoted = false;
    } else if (comment > 0) {
      if (c == '\\')
        ++i;
      else if (c == '(')
        ++comment;
      else if (c == ')')
        --comment;
    } else if (c == '"') {
      quoted = true;
    } else if (c == '(') {
      comment = 1;
    } else if (c == '<') {
      angle = true;
    } else if (c == '>') {
      angle = false;
    } else if (c == ';' && !angle) {
      result[i] = ',';
    }
  }
  return result;
}

// A header value as GMime takes it, a C string: a NUL inside would end it
// there, so the NULs go and the rest stays.
std::string without_nul(std::string text) {
  std::erase(text, '\0');
  return text;
}

Owned<InternetAddressList> parse_addresses(const std::string& addresses) {
  initialise_once();
  const std::string text = without_nul(comma_separated(addresses));
  InternetAddressList* list = internet_address_list_parse(nullptr, text.c_str());
  return Owned<InternetAddressList>(list ? list : internet_address_list_new());
}

std::unique_ptr<GDateTime, FreeDate> local_date(std::time_t time) {
  std::unique_ptr<GDateTime, FreeDate> date(g_date_time_new_from_unix_local(static_cast<gint64>(time)));
  if (!date) throw automation::Error("thời điểm ngoài phạm vi: " + std::to_string(static_cast<long long>(time)));
  return date;
}

std::string header_date(std::time_t time) {
  const auto date = local_date(time);
  const std::unique_ptr<char, FreeText> text(g_mime_utils_header_format_date(date.get()));
  return text.get();
}

// A part whose content comes from the stream as it is, sent in base64 so
// that it comes back exactly, line ends included.
Owned<GMimePart> base64_part(GMimePart* adopted, GMimeStream* content_stream) {
  Owned<GMimePart> part(adopted);
  Owned<GMimeDataWrapper> content(g_mime_data_wrapper_new_with_stream(content_stream, GMIME_CONTENT_ENCODING_DEFAULT));
  g_mime_part_set_content(part.get(), content.get());
  g_mime_part_set_content_encoding(part.get(), GMIME_CONTENT_ENCODING_BASE64);
  return part;
}

// Opened without waiting (a named pipe would block the open until a writer
// came) and read only when it is a regular file: a pipe or a device such as
// /dev/zero could block for ever or never end.
Owned<GMimeStream> file_stream(const Attachment& attachment) {
  const int fd = open(attachment.path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0)
    throw automation::Error("không đọc được file đính kèm \"" + attachment.path + "\": " + std::strerror(errno));
  struct stat status {};
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    close(fd);
    throw automation::Error("không đọc được file đính kèm \"" + attachment.path + "\": không phải file thường.");
  }
  return Owned<GMimeStream>(g_mime_stream_fs_new(fd));  // closes the file when released
}

}  // namespace

int address_count(const std::string& addresses) {
  return internet_address_list_length(parse_addresses(addresses).get());
}

void write(const Mail& mail, int fd) {
  // A line break in a file name would end its header and start another of
  // the name's choosing; Windows allows no control character in a name.
  const auto control = [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; };
  for (const Attachment& attachment : mail.attachments) {
    if (std::none_of(attachment.file_name.begin(), attachment.file_name.end(), control)) continue;
    std::string shown = attachment.file_name;
    std::replace_if(shown.begin(), shown.end(), control, '?');
    throw automation::Error("tên file đính kèm \"" + shown +
                            "\" chứa ký tự điều khiển (như xuống dòng), không đính kèm được.");
  }
  initialise_once();
  Owned<GMimeMessage> message(g_mime_message_new(TRUE));
  auto* object = GMIME_OBJECT(message.get());

  internet_address_list_append(g_mime_message_get_addresses(message.get(), GMIME_ADDRESS_TYPE_FROM),
                               parse_addresses(mail.from).get());
  internet_address_list_append(g_mime_message_get_addresses(message.get(), GMIME_ADDRESS_TYPE_TO),
                               parse_addresses(mail.to).get());
  const Owned<InternetAddressList> cc = parse_addresses(mail.cc);
  internet_address_list_append(g_mime_message_get_addresses(message.get(), GMIME_ADDRESS_TYPE_CC), cc.get());
  // The message starts with a Cc header of its own, written even when empty.
  if (internet_address_list_length(cc.get()) == 0) g_mime_object_remove_header(object, "Cc");
  g_mime_message_set_subject(message.get(), without_nul(mail.subject).c_str(), "utf-8");
  g_mime_message_set_date(message.get(), local_date(mail.date).get());
  {
    const std::unique_ptr<char, FreeText> id(g_mime_utils_generate_message_id("localhost"));
    g_mime_message_set_message_id(message.get(), id.get());
  }
  if (mail.deferred_delivery)
    g_mime_object_set_header(object, "Deferred-Delivery", header_date(*mail.deferred_delivery).c_str(), nullptr);

  Owned<GMimeStream> html(g_mime_stream_mem_new_with_buffer(mail.html.data(), mail.html.size()));
  Owned<GMimePart> body = base64_part(GMIME_PART(g_mime_text_part_new_with_subtype("html")), html.get());
  g_mime_object_set_content_type_parameter(GMIME_OBJECT(body.get()), "charset", "utf-8");
  if (mail.attachments.empty()) {
    g_mime_message_set_mime_part(message.get(), GMIME_OBJECT(body.get()));
  } else {
    Owned<GMimeMultipart> mixed(g_mime_multipart_new_with_subtype("mixed"));
    g_mime_multipart_add(mixed.get(), GMIME_OBJECT(body.get()));
    for (const Attachment& attachment : mail.attachments) {
      Owned<GMimePart> part =
          base64_part(g_mime_part_new_with_type("application", "octet-stream"), file_stream(attachment).get());
      g_mime_part_set_filename(part.get(), attachment.file_name.c_str());
      g_mime_multipart_add(mixed.get(), GMIME_OBJECT(part.get()));
    }
    g_mime_message_set_mime_part(message.get(), GMIME_OBJECT(mixed.get()));
  }

  GMimeFormatOptions* options = g_mime_format_options_new();
  g_mime_format_options_set_newline_format(options, GMIME_NEWLINE_FORMAT_DOS);
  Owned<GMimeStream> file(g_mime_stream_fs_new(fd));
  g_mime_stream_fs_set_owner(GMIME_STREAM_FS(file.get()), FALSE);
  // Buffered: the file stream would otherwise write in many small pieces.
  Owned<GMimeStream> buffered(g_mime_stream_buffer_new(file.get(), GMIME_STREAM_BUFFER_BLOCK_WRITE));
  errno = 0;
  const bool written =
      g_mime_object_write_to_stream(object, options, buffered.get()) >= 0 && g_mime_stream_flush(buffered.get()) == 0;
  const int error = errno;
  g_mime_format_options_free(options);
  if (!written) throw automation::Error(std::string("không ghi được thư: ") + std::strerror(error ? error : EIO));
}

}  // namespace mime_message
