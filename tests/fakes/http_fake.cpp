#include "fakes/http_fake.h"

#include <httplib.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "fakes/test_ca.h"

namespace quillon::testing {
namespace {

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

std::string upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

bool same_name(const std::string& a, const std::string& b) { return lower(a) == lower(b); }

std::string percent_decode(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() &&
        std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      out.push_back(static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// Headers cpp-httplib adds to every request on its own; a client never sent them.
bool is_server_side_header(const std::string& name) {
  return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
         name == "LOCAL_PORT";
}

// cpp-httplib parses form and multipart bodies by their Content-Type (refusing forms over 8 KiB
// with 413); the fake wants every body raw, so the header is kept under this name until it is
// recorded.
constexpr const char* kHeldContentType = "X-Quillon-Fake-Held-Content-Type";

// How the headers of one answer are to be finished once cpp-httplib has added its own: names to
// remove first, then the headers to add. Set by the route handler and taken by the post-routing
// handler, which cpp-httplib runs on the same thread right before it writes the head.
struct HeaderPlan {
  std::vector<std::string> remove;
  std::vector<std::pair<std::string, std::string>> add;
};
thread_local std::optional<HeaderPlan> pending_plan;

struct ByteRange {
  std::size_t first = 0;
  std::optional<std::size_t> last;
};

// "bytes=N-" or "bytes=N-M"; anything else (suffix ranges, several ranges, junk) is not understood
// and the whole body is sent, as a server without range support would.
std::optional<ByteRange> parse_range(const std::string& value) {
  const std::string prefix = "bytes=";
  if (value.rfind(prefix, 0) != 0) return std::nullopt;
  const std::string spec = value.substr(prefix.size());
  const auto dash = spec.find('-');
  if (dash == std::string::npos || dash == 0 || spec.find(',') != std::string::npos) {
    return std::nullopt;
  }
  auto digits = [](const std::string& s) {
    return !s.empty() && s.size() < 19 &&
           std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); });
  };
  const std::string first = spec.substr(0, dash);
  const std::string last = spec.substr(dash + 1);
  if (!digits(first) || (!last.empty() && !digits(last))) return std::nullopt;
  ByteRange range;
  range.first = std::stoull(first);
  if (!last.empty()) {
    range.last = std::stoull(last);
    if (*range.last < range.first) return std::nullopt;
  }
  return range;
}

constexpr std::size_t kChunkSize = 1024;

}  // namespace

std::string RecordedRequest::header(const std::string& lower_name) const {
  const auto it = headers.find(lower_name);
  return it == headers.end() ? std::string() : it->second;
}

std::string RecordedRequest::query_param(const std::string& name) const {
  const auto question = target.find('?');
  if (question == std::string::npos) return {};
  const std::string query = target.substr(question + 1);
  std::size_t start = 0;
  while (start <= query.size()) {
    auto end = query.find('&', start);
    if (end == std::string::npos) end = query.size();
    const std::string pair = query.substr(start, end - start);
    const auto equals = pair.find('=');
    const std::string key = percent_decode(pair.substr(0, equals));
    if (key == name) {
      return equals == std::string::npos ? std::string() : percent_decode(pair.substr(equals + 1));
    }
    start = end + 1;
  }
  return {};
}

struct FakeHttpServer::Impl {
  struct Route {
    std::deque<ScriptedResponse> queued;
    Handler standing;
  };

  Tls tls = Tls::Off;
  std::unique_ptr<httplib::Server> server;
  std::thread thread;
  std::atomic<bool> listen_returned{false};
  int port = -1;

  std::mutex stop_mutex;
  std::condition_variable stop_signal;
  bool stopping = false;
  std::atomic<std::size_t> paced_in_flight{0};

  // Counts one paced body for as long as its content provider lives.
  struct PacedCount {
    explicit PacedCount(std::atomic<std::size_t>& count) : count_(count) { ++count_; }
    ~PacedCount() { --count_; }
    PacedCount(const PacedCount&) = delete;
    PacedCount& operator=(const PacedCount&) = delete;
    std::atomic<std::size_t>& count_;
  };

  // Waits `limit` (forever when nothing) or until the server stops, whichever is first.
  // Whether the server is stopping.
  bool wait_for_stop(std::optional<std::chrono::milliseconds> limit) {
    std::unique_lock lock(stop_mutex);
    if (limit) {
      stop_signal.wait_for(lock, *limit, [this] { return stopping; });
    } else {
      stop_signal.wait(lock, [this] { return stopping; });
    }
    return stopping;
  }

  // How long every answer waits before its head goes out, on top of its own delay (a far server).
  std::atomic<std::chrono::milliseconds::rep> answer_delay_ms{0};
  // How long every body waits after its head has gone out (a server whose bodies follow their heads late).
  std::atomic<std::chrono::milliseconds::rep> body_delay_ms{0};

  // The one line every body shares: its rate, and when it is free for the next piece.
  std::mutex line_mutex;
  std::size_t line_rate = 0;
  std::chrono::steady_clock::time_point line_free{};

  // The most of a piece the line takes at once (the whole piece without a line).
  std::size_t line_piece(std::size_t n) {
    std::lock_guard lock(line_mutex);
    return line_rate == 0 ? n : std::min(n, std::max<std::size_t>(line_rate / 16, 1));
  }
  // Waits for the turn of `n` bytes on the line: the time they take on it, after every piece already
  // waiting. False when the server stops first.
  bool take_line(std::size_t n) {
    std::chrono::steady_clock::time_point until;
    {
      std::lock_guard lock(line_mutex);
      if (line_rate == 0) return true;
      const auto now = std::chrono::steady_clock::now();
      const auto length = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
          std::chrono::duration<double>(static_cast<double>(n) / static_cast<double>(line_rate)));
      line_free = std::max(line_free, now) + length;
      until = line_free;
    }
    const auto left = until - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return true;
    return !wait_for_stop(std::chrono::ceil<std::chrono::milliseconds>(left));
  }

  mutable std::mutex mutex;
  std::map<std::pair<std::string, std::string>, Route> routes;
  Handler fallback;
  std::vector<RecordedRequest> log;

  static RecordedRequest record(const httplib::Request& req) {
    RecordedRequest rec;
    rec.method = req.method;
    rec.target = req.target;
    rec.path = req.target.substr(0, req.target.find('?'));
    for (const auto& [name, value] : req.headers) {
      if (same_name(name, kHeldContentType)) {
        rec.headers.emplace("content-type", value);
      } else if (!is_server_side_header(name)) {
        rec.headers.emplace(lower(name), value);
      }
    }
    rec.body = req.body;
    return rec;
  }

  ScriptedResponse answer_for(const RecordedRequest& rec) {
    Handler handler;
    {
      std::lock_guard lock(mutex);
      log.push_back(rec);
      const auto it = routes.find({rec.method, rec.path});
      if (it != routes.end()) {
        if (!it->second.queued.empty()) {
          ScriptedResponse next = std::move(it->second.queued.front());
          it->second.queued.pop_front();
          return next;
        }
        handler = it->second.standing;
      }
      if (!handler) handler = fallback;
    }
    if (!handler) {
      ScriptedResponse missing;
      missing.status = 404;
      missing.content_type = "text/plain";
      missing.body = "no scripted answer for " + rec.method + " " + rec.path;
      return missing;
    }
    try {
      return handler(rec);
    } catch (const std::exception& e) {
      ScriptedResponse failed;
      failed.status = 500;
      failed.content_type = "text/plain";
      failed.body = std::string("test handler threw: ") + e.what();
      return failed;
    }
  }

  void serve(const httplib::Request& req, httplib::Response& res) {
    ScriptedResponse answer = answer_for(record(req));
    const auto delay = answer.delay + std::chrono::milliseconds(answer_delay_ms.load());
    if (delay.count() > 0) wait_for_stop(delay);

    // Ranges and compression are this server's business only: cpp-httplib would otherwise cut
    // every answer to a request that carries a Range header, and compress chunked answers when the
    // client offers an encoding. The request has been recorded as sent; the object is not const
    // where it lives.
    auto& own = const_cast<httplib::Request&>(req);
    own.ranges.clear();
    own.headers.erase("Accept-Encoding");

    HeaderPlan plan;
    plan.remove.push_back("Content-Type");
    if (!answer.content_type.empty()) plan.add.emplace_back("Content-Type", answer.content_type);

    res.status = answer.status;
    auto body = std::make_shared<std::string>(std::move(answer.body));
    if (answer.honour_range) {
      plan.add.emplace_back("Accept-Ranges", "bytes");
      if (const auto range = parse_range(req.get_header_value("Range"))) {
        const std::size_t size = body->size();
        if (range->first >= size) {
          res.status = 416;
          plan.add.emplace_back("Content-Range", "bytes */" + std::to_string(size));
          body->clear();
        } else {
          const std::size_t last = std::min(range->last.value_or(size - 1), size - 1);
          res.status = 206;
          plan.add.emplace_back("Content-Range", "bytes " + std::to_string(range->first) + "-" +
                                                     std::to_string(last) + "/" +
                                                     std::to_string(size));
          *body = body->substr(range->first, last - range->first + 1);
        }
      }
    }
    for (const auto& [name, value] : answer.headers) {
      // A scripted header replaces anything of that name the server would send.
      std::erase_if(plan.add, [&](const auto& added) { return same_name(added.first, name); });
      plan.remove.push_back(name);
    }
    for (const auto& header : answer.headers) plan.add.push_back(header);

    // Where the body stops short, if it does: closed there (drop_after) or left silent until the
    // server stops (stall_after), whichever comes first.
    std::size_t cut = body->size();
    bool stall = false;
    if (answer.drop_after && *answer.drop_after < cut) cut = *answer.drop_after;
    if (answer.stall_after && *answer.stall_after < cut) {
      cut = *answer.stall_after;
      stall = true;
    }
    const bool short_body = cut < body->size();
    const auto at_cut = [this, stall] {
      if (stall) wait_for_stop(std::nullopt);
      return false;  // cpp-httplib closes the connection mid-body
    };
    // One piece written, then the pace's gap; false ends the body. A paced body counts as in flight for as
    // long as its provider (which holds this function) lives.
    const bool paced = answer.pace_bytes > 0 || answer.pace_gap.count() > 0;
    // The head has gone out by the time the first piece is asked for.
    const auto write_piece = [this, pace = answer.pace_bytes, gap = answer.pace_gap,
                              body_delay = std::chrono::milliseconds(body_delay_ms.load()),
                              counted = paced ? std::make_shared<PacedCount>(paced_in_flight) : nullptr](
                                 httplib::DataSink& sink, std::size_t offset, const char* data, std::size_t n) {
      if (offset == 0 && body_delay.count() > 0 && wait_for_stop(body_delay)) return false;
      if (pace > 0) n = std::min(n, pace);
      n = line_piece(n);
      if (!take_line(n)) return false;
      if (!sink.write(data, n)) return false;
      return gap.count() == 0 || !wait_for_stop(gap);
    };
    if (answer.chunked) {
      res.set_chunked_content_provider(
          "", [body, cut, short_body, at_cut, write_piece](std::size_t offset, httplib::DataSink& sink) {
            if (offset >= cut) {
              if (short_body) return at_cut();  // no last chunk
              sink.done();
              return true;
            }
            const std::size_t n = std::min(kChunkSize, cut - offset);
            return write_piece(sink, offset, body->data() + offset, n);
          });
    } else if (!body->empty()) {
      res.set_content_provider(
          body->size(), "",
          [body, cut, at_cut, write_piece](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            if (offset >= cut) return at_cut();  // Content-Length promised more
            const std::size_t n = std::min({length, cut - offset, std::size_t{64 * 1024}});
            return write_piece(sink, offset, body->data() + offset, n);
          });
    }
    pending_plan = std::move(plan);
  }

  static void finish_headers(httplib::Response& res) {
    if (!pending_plan) return;
    for (const auto& name : pending_plan->remove) res.headers.erase(name);
    for (const auto& [name, value] : pending_plan->add) res.headers.emplace(name, value);
    pending_plan.reset();
  }
};

FakeHttpServer::FakeHttpServer(Tls tls) : impl_(std::make_unique<Impl>()) {
  impl_->tls = tls;
  if (tls == Tls::On) {
    const TestCertificates& certs = test_certificates();
    impl_->server =
        std::make_unique<httplib::SSLServer>(certs.server_pem.c_str(), certs.server_key.c_str());
  } else {
    impl_->server = std::make_unique<httplib::Server>();
  }
  httplib::Server& server = *impl_->server;
  if (!server.is_valid()) throw std::runtime_error("fake HTTP server: invalid TLS set-up");

  // The default options add SO_REUSEPORT, which would let a second listener share the port.
  int listener = -1;
  server.set_socket_options([&listener](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    listener = sock;
  });
  // Short, so that a client holding an idle connection open does not delay the destructor long.
  server.set_keep_alive_timeout(1);
  // Each open connection holds a worker, even idle between requests; the default of eight would
  // make a client with more parallel connections wait for one to time out.
  server.new_task_queue = [] { return new httplib::ThreadPool(32); };

  const auto route = [impl = impl_.get()](const httplib::Request& req, httplib::Response& res) {
    impl->serve(req, res);
  };
  const std::string any = ".*";
  server.Get(any, route);  // also answers HEAD
  server.Post(any, route);
  server.Put(any, route);
  server.Patch(any, route);
  server.Delete(any, route);
  server.Options(any, route);
  server.set_pre_routing_handler([](const httplib::Request& req, httplib::Response&) {
    auto& own = const_cast<httplib::Request&>(req);  // not const where it lives
    std::vector<std::string> types;
    for (auto [it, end] = own.headers.equal_range("Content-Type"); it != end; ++it) {
      types.push_back(it->second);
    }
    own.headers.erase("Content-Type");
    for (auto& type : types) own.headers.emplace(kHeldContentType, std::move(type));
    return httplib::Server::HandlerResponse::Unhandled;
  });
  server.set_post_routing_handler(
      [](const httplib::Request&, httplib::Response& res) { Impl::finish_headers(res); });

  impl_->port = server.bind_to_any_port("127.0.0.1");
  if (impl_->port <= 0) throw std::runtime_error("fake HTTP server: bind failed");
  // cpp-httplib listens with a backlog of 5: a burst of parallel connections would overflow it and
  // the dropped ones would only come back after the one-second SYN retry.
  ::listen(listener, 128);
  impl_->thread = std::thread([impl = impl_.get()] {
    impl->server->listen_after_bind();
    impl->listen_returned = true;
  });
  // cpp-httplib 0.11 has no wait_until_ready(); stop() before the accept loop runs would be lost.
  while (!server.is_running() && !impl_->listen_returned) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (!server.is_running()) {
    impl_->thread.join();
    throw std::runtime_error("fake HTTP server: listen failed");
  }
}

FakeHttpServer::~FakeHttpServer() {
  {
    std::lock_guard lock(impl_->stop_mutex);
    impl_->stopping = true;
  }
  impl_->stop_signal.notify_all();  // ends delays and stalls in progress
  impl_->server->stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

std::string FakeHttpServer::base_url() const {
  return std::string(impl_->tls == Tls::On ? "https" : "http") +
         "://127.0.0.1:" + std::to_string(impl_->port);
}

int FakeHttpServer::port() const { return impl_->port; }

std::string FakeHttpServer::ca_file() const {
  return impl_->tls == Tls::On ? test_certificates().ca_pem : std::string();
}

void FakeHttpServer::on(const std::string& method, const std::string& path,
                        ScriptedResponse response) {
  on(method, path, Handler([response](const RecordedRequest&) { return response; }));
}

void FakeHttpServer::on(const std::string& method, const std::string& path, Handler handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->routes[{upper(method), path}].standing = std::move(handler);
}

void FakeHttpServer::enqueue(const std::string& method, const std::string& path,
                             ScriptedResponse response) {
  std::lock_guard lock(impl_->mutex);
  impl_->routes[{upper(method), path}].queued.push_back(std::move(response));
}

void FakeHttpServer::otherwise(Handler handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->fallback = std::move(handler);
}

std::vector<RecordedRequest> FakeHttpServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->log;
}

std::size_t FakeHttpServer::hit_count(const std::string& method, const std::string& path) const {
  const std::string wanted = upper(method);
  std::lock_guard lock(impl_->mutex);
  return static_cast<std::size_t>(std::count_if(
      impl_->log.begin(), impl_->log.end(),
      [&](const RecordedRequest& rec) { return rec.method == wanted && rec.path == path; }));
}

std::size_t FakeHttpServer::paced_bodies_in_flight() const { return impl_->paced_in_flight.load(); }

void FakeHttpServer::set_line_rate(std::size_t bytes_per_second) {
  std::lock_guard lock(impl_->line_mutex);
  impl_->line_rate = bytes_per_second;
}

void FakeHttpServer::set_answer_delay(std::chrono::milliseconds delay) { impl_->answer_delay_ms = delay.count(); }

void FakeHttpServer::set_body_delay(std::chrono::milliseconds delay) { impl_->body_delay_ms = delay.count(); }

void FakeHttpServer::clear_requests() {
  std::lock_guard lock(impl_->mutex);
  impl_->log.clear();
}

}  // namespace quillon::testing
