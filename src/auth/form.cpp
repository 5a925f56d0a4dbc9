// The multipart form: owners of the mime handle and of the handle it was made with.

#include "auth/form.hpp"

#include <string>

namespace auth {

std::optional<Form> Form::make() {
  std::unique_ptr<CURL, EasyFree> easy(curl_easy_init());
  if (!easy) return std::nullopt;
  std::unique_ptr<curl_mime, MimeFree> mime(curl_mime_init(easy.get()));
  if (!mime) return std::nullopt;
  return Form(std::move(easy), std::move(mime));
}

Form::Form(std::unique_ptr<CURL, EasyFree> easy, std::unique_ptr<curl_mime, MimeFree> mime)
    : easy_(std::move(easy)), mime_(std::move(mime)) {}
Form::Form(Form&&) noexcept = default;
Form& Form::operator=(Form&&) noexcept = default;
// The mime handle first: it refers to the handle it was made with.
Form::~Form() { mime_.reset(); }

curl_mimepart* Form::part(std::string_view name, std::string_view bytes) {
  curl_mimepart* part = curl_mime_addpart(mime_.get());
  if (part == nullptr) return nullptr;
  if (curl_mime_name(part, std::string(name).c_str()) != CURLE_OK) return nullptr;
  // An empty part still needs data that is not null: null would unset it.
  const char* data = bytes.empty() ? "" : bytes.data();
  if (curl_mime_data(part, data, bytes.size()) != CURLE_OK) return nullptr;
  return part;
}

bool Form::text(std::string_view name, std::string_view value) {
  return part(name, value) != nullptr;
}

bool Form::file(std::string_view name, std::string_view file_name, std::string_view content_type,
                std::string_view bytes) {
  curl_mimepart* added = part(name, bytes);
  return added != nullptr &&
         curl_mime_filename(added, std::string(file_name).c_str()) == CURLE_OK &&
         curl_mime_type(added, std::string(content_type).c_str()) == CURLE_OK;
}

}  // namespace auth
