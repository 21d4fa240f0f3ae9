/*
 * Serves the server's counters as a text page over a small HTTP endpoint. MetricsEndpoint accepts
 * connections and gives each to a MetricsRequest, which reads until the blank line, calls the page
 * function, writes one reply and closes. A request has no other owner: its pending handlers keep
 * it alive through shared pointers, and a timer bounds its whole life. MetricsText builds a page
 * from the statistics and the current release.
 */
#include "server/metrics.h"

#include <array>
#include <chrono>
#include <memory>

namespace updater::server {
namespace {

// A request longer than this, or slower than the time limit, is dropped.
constexpr std::size_t kLongestRequest = 8 * 1024;
// Covers the whole exchange, the writing of the reply included, and is not renewed by arriving
// bytes, so a client that sends or reads slowly cannot hold its connection longer.
constexpr std::chrono::seconds kRequestTime{5};

// Writes the two lines that introduce a metric. They come once, before its samples, even when it
// has several with different labels.
void Metric(std::string& page, std::string_view name, std::string_view type,
            std::string_view help) {
  page.append("# HELP ").append(name).append(" ").append(help).append("\n");
  page.append("# TYPE ").append(name).append(" ").append(type).append("\n");
}

// `labels` is put between the braces as it stands, so the caller writes the quotes; when it is
// empty the braces are left out.
void Sample(std::string& page, std::string_view name, std::string_view labels,
            std::uint64_t value) {
  page.append(name);
  if (!labels.empty()) page.append("{").append(labels).append("}");
  page.append(" ").append(std::to_string(value)).append("\n");
}

// One request: read up to the blank line, answer, close.
class MetricsRequest : public std::enable_shared_from_this<MetricsRequest> {
 public:
  MetricsRequest(asio::ip::tcp::socket socket, const std::function<std::string()>& page)
      : socket_(std::move(socket)), timer_(socket_.get_executor()), page_(page) {}

  // Has to be called on an object already held by a shared_ptr, because shared_from_this() throws
  // otherwise; that rules out calling it from the constructor.
  void Start() {
    timer_.expires_after(kRequestTime);
    timer_.async_wait([self = shared_from_this()](const std::error_code& error) {
      // A cancelled timer arrives here with an error and does nothing. On a real timeout, closing
      // the socket makes the pending read or write finish with an error, which releases the
      // request.
      if (!error) {
        std::error_code ignored;
        self->socket_.close(ignored);
      }
    });
    Read();
  }

 private:
  void Read() {
    socket_.async_read_some(
        asio::buffer(block_),
        [self = shared_from_this()](const std::error_code& error, std::size_t count) {
          if (error) {
            // The waiting timer holds a pointer to this object too; without the cancel a finished
            // request would stay in memory until its time ran out.
            self->timer_.cancel();
            return;
          }
          self->request_.append(self->block_.data(), count);
          // Searches all that has arrived, not just the new block, because the four bytes may be
          // split between two reads. It comes before the length check, so a request may reach 8192
          // + 1024 = 9216 bytes and still be answered.
          if (self->request_.find("\r\n\r\n") != std::string::npos) {
            self->Answer();
          } else if (self->request_.size() > kLongestRequest) {
            self->timer_.cancel();
            std::error_code ignored;
            self->socket_.close(ignored);
          } else {
            self->Read();
          }
        });
  }

  void Answer() {
    // The character after the path is part of the match, so "/metrics?x=1" is answered but
    // "/metricsx" gets a 404.
    const bool asked =
        request_.starts_with("GET /metrics ") || request_.starts_with("GET /metrics?");
    const std::string body = asked ? page_() : "not found\n";
    // Kept in a member because async_write only refers to the bytes, which must stay in place
    // until its handler runs.
    reply_ =
        std::string(asked ? "HTTP/1.1 200 OK\r\n" : "HTTP/1.1 404 Not Found\r\n") +
        "Content-Type: " + (asked ? "text/plain; version=0.0.4; charset=utf-8" : "text/plain") +
        "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
        body;
    asio::async_write(socket_, asio::buffer(reply_),
                      [self = shared_from_this()](const std::error_code&, std::size_t) {
                        self->timer_.cancel();
                        std::error_code ignored;
                        self->socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
                        self->socket_.close(ignored);
                      });
  }

  asio::ip::tcp::socket socket_;
  asio::steady_timer timer_;
  // Refers to the function held by the endpoint, so the endpoint must outlive its requests.
  const std::function<std::string()>& page_;
  std::array<char, 1024> block_{};
  std::string request_;
  std::string reply_;
};

}  // namespace

// Each counter is loaded on its own while the server may be running, so figures on one page can be
// from slightly different moments.
std::string MetricsText(const ServeStats& stats, const ServedRelease& current) {
  std::string page;
  Metric(page, "update_server_connections_open", "gauge", "Connections open now.");
  Sample(page, "update_server_connections_open", "", stats.open.load());
  Metric(page, "update_server_connections_accepted_total", "counter", "Connections accepted.");
  Sample(page, "update_server_connections_accepted_total", "", stats.accepted.load());
  Metric(page, "update_server_connections_refused_total", "counter",
         "Connections closed at once, by the limit that refused them.");
  // The position in the array is the enum's value, so the order of Refusal decides which label a
  // count gets; the loop over `ended` relies on Ending in the same way.
  for (std::size_t i = 0; i < stats.refused.size(); ++i) {
    Sample(page, "update_server_connections_refused_total",
           "limit=\"" + std::string(RefusalLabel(static_cast<Refusal>(i))) + "\"",
           stats.refused[i].load());
  }
  Metric(page, "update_server_dialogues_ended_total", "counter", "Connections ended, by cause.");
  for (std::size_t i = 0; i < stats.ended.size(); ++i) {
    Sample(page, "update_server_dialogues_ended_total",
           "cause=\"" + std::string(EndingLabel(static_cast<Ending>(i))) + "\"",
           stats.ended[i].load());
  }
  Metric(page, "update_server_files_sent_total", "counter", "Files sent whole, plain or packed.");
  Sample(page, "update_server_files_sent_total", "kind=\"plain\"", stats.files_plain.load());
  Sample(page, "update_server_files_sent_total", "kind=\"packed\"", stats.files_packed.load());
  Metric(page, "update_server_payload_bytes_sent_total", "counter",
         "Payload bytes of the files sent whole, plain or packed.");
  Sample(page, "update_server_payload_bytes_sent_total", "kind=\"plain\"",
         stats.bytes_plain.load());
  Sample(page, "update_server_payload_bytes_sent_total", "kind=\"packed\"",
         stats.bytes_packed.load());
  Metric(page, "update_server_bytes_sent_total", "counter",
         "Every byte sent: words, lists, headers and payloads.");
  Sample(page, "update_server_bytes_sent_total", "", stats.bytes_sent.load());
  Metric(page, "update_server_release_info", "gauge",
         "The release new connections get (the label), always 1.");
  // The id is carried by the label, since a sample's value can only be a number.
  Sample(page, "update_server_release_info", "release=\"" + current.Id() + "\"", 1);
  Metric(page, "update_server_release_files", "gauge", "Files in the current release.");
  Sample(page, "update_server_release_files", "", current.FileCount());
  Metric(page, "update_server_release_published_timestamp_seconds", "gauge",
         "When the current release was published, in seconds since 1970.");
  Sample(page, "update_server_release_published_timestamp_seconds", "",
         static_cast<std::uint64_t>(current.PublishedAt()));
  return page;
}

MetricsEndpoint::MetricsEndpoint(asio::io_context& io, const std::string& address,
                                 std::uint16_t port, std::function<std::string()> page)
    : io_(io), acceptor_(io), page_(std::move(page)) {
  // These steps throw when they fail, for example on a malformed address or a port in use, so a
  // constructed endpoint is already listening.
  const asio::ip::tcp::endpoint endpoint(asio::ip::make_address(address), port);
  acceptor_.open(endpoint.protocol());
  // Has to be set before the bind to have effect; it lets a restarted server take the port while
  // old connections still linger.
  acceptor_.set_option(asio::ip::tcp::acceptor::reuse_address(true));
  acceptor_.bind(endpoint);
  acceptor_.listen();
  // Read back from the socket because port 0 lets the system choose one.
  port_ = acceptor_.local_endpoint().port();
  Accept();
}

void MetricsEndpoint::Accept() {
  // Each connection gets its own strand, so its timer, read and write handlers never run at the
  // same time, even when several threads run the io_context.
  acceptor_.async_accept(asio::make_strand(io_),
                         [this](const std::error_code& error, asio::ip::tcp::socket socket) {
                           if (error == asio::error::operation_aborted || !acceptor_.is_open())
                             return;
                           if (!error)
                             std::make_shared<MetricsRequest>(std::move(socket), page_)->Start();
                           // Accepts again after a failed accept as well, so one connection that
                           // broke off early does not end the endpoint.
                           Accept();
                         });
}

}  // namespace updater::server
