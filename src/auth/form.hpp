#pragma once
// A multipart form built with libcurl's mime interface: the parts in the
// order they are added, each copied into the form, and a random boundary of
// libcurl's making. A request takes the form as its body.

#include <memory>
#include <optional>
#include <string_view>

#include <curl/curl.h>

namespace auth {

class Form {
 public:
  // An empty form, or nothing when libcurl has no memory for one.
  static std::optional<Form> make();

  Form(Form&&) noexcept;
  Form& operator=(Form&&) noexcept;
  ~Form();

  // A part that carries only its name and its bytes; false when it could not be added.
  bool text(std::string_view name, std::string_view value);
  // A file part: its name, file name, content type and bytes; false when it
  // could not be added with all of them.
  bool file(std::string_view name, std::string_view file_name, std::string_view content_type,
            std::string_view bytes);

  [[nodiscard]] curl_mime* mime() const { return mime_.get(); }

 private:
  struct EasyFree {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
  };
  struct MimeFree {
    void operator()(curl_mime* mime) const { curl_mime_free(mime); }
  };
  Form(std::unique_ptr<CURL, EasyFree> easy, std::unique_ptr<curl_mime, MimeFree> mime);
  curl_mimepart* part(std::string_view name, std::string_view bytes);

  // The handle the form was made with (libcurl takes its boundary from it);
  // the form may be sent by any other handle.
  std::unique_ptr<CURL, EasyFree> easy_;
  std::unique_ptr<curl_mime, MimeFree> mime_;
};

}  // namespace auth
