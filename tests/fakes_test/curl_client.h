/*
 * Sends one HTTP request with a libcurl easy handle and collects what tests compare: curl's result
 * code, status, raw body, headers with lower-cased names, total time and time to first byte.
 * curl_fetch sets options from a CurlRequest and lets C callbacks append into the CurlReply. It
 * can also install a progress callback that aborts a stalled transfer, and it frees the handle and
 * header list before returning.
 */
#pragma once

// A plain libcurl client for checking the fakes from the outside.

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace quillon::testing {

struct CurlRequest {
  std::string method = "GET";
  std::string url{};
  std::vector<std::string> headers{};
  std::string body{};
  std::string ca_file{};  // "" leaves the system's CA store
  long timeout_ms = 10000;
  bool accept_encoding = false;  // offer gzip/br/zstd (curl then decodes)
  // When set, the client gives up (CURLE_ABORTED_BY_CALLBACK) once at least this many body bytes arrived
  // and nothing more came for `quiet_ms`: for an answer that stalls, however late its first bytes come.
  curl_off_t give_up_after_bytes = 0;
  long quiet_ms = 300;
};

struct CurlReply {
  CURLcode code = CURLE_OK;
  long status = 0;
  std::string body{};
  std::multimap<std::string, std::string> headers{};  // names lower-cased
  std::chrono::milliseconds elapsed{0};
  std::chrono::milliseconds first_byte{0};  // from the start until the answer's first byte (its head's)

  // Returns one value stored under the lower-cased name, or an empty string when there is none, so
  // callers must pass lower-case names.
  std::string header(const std::string& name) const {
    const auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
  bool has_header(const std::string& name) const { return headers.count(name) > 0; }
};

inline CurlReply curl_fetch(const CurlRequest& request) {
  // A function-local static runs curl_global_init once per process; if that failed, every call
  // returns CURLE_FAILED_INIT with status 0.
  static const bool initialised = curl_global_init(CURL_GLOBAL_ALL) == CURLE_OK;  // once, thread-safe
  CurlReply reply;
  CURL* curl = initialised ? curl_easy_init() : nullptr;
  if (curl == nullptr) {
    reply.code = CURLE_FAILED_INIT;
    return reply;
  }
  curl_slist* header_list = nullptr;
  for (const auto& h : request.headers) header_list = curl_slist_append(header_list, h.c_str());

  // The unary + turns these capture-less lambdas into plain function pointers, which is the form
  // libcurl calls; returning less than size * count would make curl abort the transfer.
  const auto on_body = +[](char* data, size_t size, size_t count, void* user) -> size_t {
    static_cast<CurlReply*>(user)->body.append(data, size * count);
    return size * count;
  };
  // Called once per header line, including the status line and the closing blank line; lines
  // without a colon are skipped, so only named headers are kept.
  const auto on_header = +[](char* data, size_t size, size_t count, void* user) -> size_t {
    std::string line(data, size * count);
    const auto colon = line.find(':');
    if (colon != std::string::npos) {
      std::string name = line.substr(0, colon);
      std::transform(name.begin(), name.end(), name.begin(),
                     [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      std::string value = line.substr(colon + 1);
      const auto first = value.find_first_not_of(" \t");
      const auto last = value.find_last_not_of(" \t\r\n");
      // Trims spaces and tabs in front and line ends behind, so ": Mixed Value\r\n" gives "Mixed
      // Value"; a value of only whitespace gives the empty string.
      value = first == std::string::npos ? std::string() : value.substr(first, last - first + 1);
      static_cast<CurlReply*>(user)->headers.emplace(name, value);
    }
    return size * count;
  };

  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  // Proxy variables in the environment can never divert requests meant for local fakes, and
  // NOSIGNAL keeps timeouts from using signals when several threads call this.
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, request.timeout_ms);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &reply);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, header_list);
  struct Quiet {
    curl_off_t bytes;
    std::chrono::milliseconds quiet;
    curl_off_t seen = 0;
    std::chrono::steady_clock::time_point since = std::chrono::steady_clock::now();
  } quiet{request.give_up_after_bytes, std::chrono::milliseconds(request.quiet_ms)};
  if (request.give_up_after_bytes > 0) {
    const auto on_progress = +[](void* user, curl_off_t, curl_off_t now, curl_off_t, curl_off_t) -> int {
      auto& q = *static_cast<Quiet*>(user);
      const auto t = std::chrono::steady_clock::now();
      if (now != q.seen) {
        q.seen = now;
        q.since = t;
      }
      // Aborts only once the threshold is reached and the count has not moved for `quiet`. With
      // 3000 bytes and 300 ms, a transfer stuck at 3000 ends about 300 ms after its last byte,
      // while one still silent before its first byte goes on.
      return q.seen >= q.bytes && t - q.since >= q.quiet ? 1 : 0;
    };
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &quiet);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  }
  if (!request.ca_file.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, request.ca_file.c_str());
  if (request.accept_encoding) curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
  if (request.method == "HEAD") {
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else if (request.method != "GET") {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  if (!request.body.empty()) {
    // libcurl does not copy POSTFIELDS, so request.body has to outlive curl_easy_perform, which
    // the reference parameter ensures; the explicit size lets bodies contain zero bytes.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(request.body.size()));
  }

  const auto start = std::chrono::steady_clock::now();
  reply.code = curl_easy_perform(curl);
  reply.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  // The status stays 0 when no answer head arrived; the first-byte time comes in microseconds and
  // is truncated to milliseconds.
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
  curl_off_t first_byte_us = 0;
  curl_easy_getinfo(curl, CURLINFO_STARTTRANSFER_TIME_T, &first_byte_us);
  reply.first_byte = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::microseconds(first_byte_us));
  curl_slist_free_all(header_list);
  curl_easy_cleanup(curl);
  return reply;
}

inline CurlReply curl_get(const std::string& url) { return curl_fetch({.url = url}); }

}  // namespace quillon::testing
