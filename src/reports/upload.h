#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "common/outcome.h"
#include "common/time.h"
#include "reports/drafts.h"

// Sending the pending report to the community's support back-end and reading back the support code the
// player can quote. The bytes sent are the stored draft's, unchanged.
namespace quillon::reports {

inline constexpr std::string_view kInvalidSupportApi = "API de soporte inválida";
inline constexpr std::string_view kCannotConnectSupport = "No se pudo conectar con soporte";
inline constexpr std::string_view kUploadTransportFailed = "No se pudo enviar. Revisa tu conexión e intenta de nuevo.";
inline constexpr std::string_view kReportRateLimited = "Llegaste al límite de 5 reportes por hora. Intenta más tarde.";
inline constexpr std::string_view kUploadRefused = "No se pudo enviar el reporte. Intenta de nuevo más tarde.";
inline constexpr std::string_view kInvalidSupportReply = "Respuesta de soporte inválida";
inline constexpr std::string_view kCannotCloseReport = "No se pudo cerrar el reporte";
inline constexpr std::string_view kReportsPath = "/v1/reports";

// How the upload's client is built: the CA file to trust instead of the system store, whether the proxy
// variables apply, and the overall limit of the request. Tests point them at the loopback fake.
struct SupportHttpSettings {
  std::string ca_file;
  bool use_proxy_env = true;
  std::chrono::milliseconds timeout = std::chrono::seconds(30);
};
SupportHttpSettings support_http_settings();
class ScopedSupportHttpSettings {
 public:
  explicit ScopedSupportHttpSettings(SupportHttpSettings settings);
  ~ScopedSupportHttpSettings();
  ScopedSupportHttpSettings(const ScopedSupportHttpSettings&) = delete;
  ScopedSupportHttpSettings& operator=(const ScopedSupportHttpSettings&) = delete;

 private:
  SupportHttpSettings previous_;
};

// True for an https URL, without user name, password or a backslash before its query, whose host is
// `domain` or one of its subdomains.
// Text with surrounding white space is refused (it would be sent as written).
bool is_support_url(std::string_view backend_url, std::string_view domain);

// True for 4 to 32 bytes beginning with "QLN-", of ASCII letters, digits and "-" only.
bool is_support_code(std::string_view code);

// Uploads the pending draft `draft_id` to `backend_url` + "/v1/reports" (support domain of the process
// endpoints) and answers {"code":…}; a failure answers one of the texts above, and leaves the draft pending
// unless the back-end accepted it.
Outcome<std::string> send_report(DraftSlot& slot, const Clock& clock, std::string_view draft_id,
                                 std::string_view backend_url);

}  // namespace quillon::reports
