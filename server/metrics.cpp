/*
 * Writes the server's counters as a Prometheus text page and serves that page over a small HTTP
 * listener. MetricsText only turns values into text; the listener gets its page from a callback,
 * run for each request that asks for it. The listener's state and its requests run on one strand,
 * so their plain counters and flags need no lock. An accepted socket becomes a request object that
 * reads to the blank line, answers and closes; closing gives its place back to the listener, which
 * may then accept again. Pending handlers keep the request and the shared state alive.
 */
#include "server/metrics.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <memory>

namespace updater::server {
namespace {

// A request longer than this, or slower than the time limit, is dropped.
constexpr std::size_t kLongestRequest = 8 * 1024;
// Counted once from Start, over reading and writing together. Progress does not renew it, so a
// client that sends a byte now and then still loses its place.
constexpr std::chrono::seconds kRequestTime{5};
// After a failed accept (no descriptor left, most likely), wait this long before the next one.
constexpr std::chrono::milliseconds kAcceptPause{100};

// The format wants these two lines once for a metric, ahead of its samples. The help text goes in
// as it is, so it must hold no line break or backslash.
void Metric(std::string& page, std::string_view name, std::string_view type,
            std::string_view help) {
  page.append("# HELP ").append(name).append(" ").append(help).append("\n");
  page.append("# TYPE ").append(name).append(" ").append(type).append("\n");
}

// The labels are the inside of the braces with the values already quoted; when they are empty the
// braces are left out too. Labels kind="plain" and value 3 give: name{kind="plain"} 3
void Sample(std::string& page, std::string_view name, std::string_view labels,
            std::uint64_t value) {
  page.append(name);
  if (!labels.empty()) page.append("{").append(labels).append("}");
  page.append(" ").append(std::to_string(value)).append("\n");
}

void SampleSeconds(std::string& page, std::string_view name, std::string_view labels,
                   std::uint64_t nanoseconds) {
  // Even the largest 64-bit count of nanoseconds gives only 15 characters here, 18446744073.710. A
  // count of 1500000000 becomes 1.500.
  char value[32];
  std::snprintf(value, sizeof value, "%.3f", static_cast<double>(nanoseconds) / 1e9);
  page.append(name).append("{").append(labels).append("} ").append(value).append("\n");
}

// One request: read up to the blank line, answer, close; on the endpoint's strand, and all of it
// within the time limit.
class MetricsRequest : public std::enable_shared_from_this<MetricsRequest> {
 public:
  // The timer takes the socket's executor, which is the strand the acceptor was made on, so the
  // time limit and the reads and writes cannot run at the same moment.
  MetricsRequest(asio::ip::tcp::socket socket, std::shared_ptr<MetricsEndpoint::State> endpoint)
      : socket_(std::move(socket)),
        timer_(socket_.get_executor()),
        endpoint_(std::move(endpoint)) {}

  // Separate from the constructor because shared_from_this works only once a shared_ptr owns the
  // object.
  void Start() {
    timer_.expires_after(kRequestTime);
    timer_.async_wait([self = shared_from_this()](const std::error_code& error) {
      // A cancelled timer also calls this handler, but with an error; only a real expiry closes.
      // The read or write then pending ends with an error, and its own call of Close finds the
      // work done.
      if (!error) self->Close();
    });
    Read();
  }

 private:
  void Read() {
    socket_.async_read_some(
        asio::buffer(block_),
        [self = shared_from_this()](const std::error_code& error, std::size_t count) {
          // The client closing its side arrives here as an error too, so a request cut off before
          // its blank line gets no answer.
          if (error) return self->Close();
          self->request_.append(self->block_.data(), count);
          // Searches all the text so far, not just the new block, since the blank line may be
          // split between two reads.
          if (self->request_.find("\r\n\r\n") != std::string::npos) {
            self->Answer();
          } else if (self->request_.size() > kLongestRequest) {
            // Checked after the block is added, so a little more than the limit can be held: 8192
            // bytes pass, and a further full block makes 9216 before the close.
            self->Close();
          } else {
            self->Read();
          }
        });
  }

  void Answer();
  void Close();

  asio::ip::tcp::socket socket_;
  asio::steady_timer timer_;
  std::shared_ptr<MetricsEndpoint::State> endpoint_;
  std::array<char, 1024> block_{};
  std::string request_;
  // A member, since async_write only refers to these bytes: they must stay unchanged until its
  // handler has run.
  std::string reply_;
  // The timer, a failed read and a finished write can all lead to Close; this flag lets only the
  // first one count.
  bool closed_ = false;
};

}  // namespace

// Each counter is loaded by itself, so the page is no snapshot of one moment: related numbers may
// differ by what happened while it was built. Label values are not escaped.
std::string MetricsText(const ServeStats& stats, const ServedRelease& current) {
  std::string page;
  Metric(page, "update_server_connections_open", "gauge", "Connections open now.");
  Sample(page, "update_server_connections_open", "", stats.open.load());
  Metric(page, "update_server_draining", "gauge",
         "1 while new dialogues are refused so that the transfers under way can finish.");
  Sample(page, "update_server_draining", "", stats.draining.load() ? 1 : 0);
  Metric(page, "update_server_connections_accepted_total", "counter", "Connections accepted.");
  Sample(page, "update_server_connections_accepted_total", "", stats.accepted.load());
  Metric(page, "update_server_connections_refused_total", "counter",
         "Connections closed at once, by the limit that refused them.");
  // The index is cast to the enum, so the array and Refusal must keep the same order. Limits that
  // refused nothing are written as 0 too, so their series exist from the start. The loop over
  // endings works alike.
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
  Metric(page, "update_server_log_lines_dropped_total", "counter",
         "Log lines dropped because the log's reader was too slow to take them.");
  Sample(page, "update_server_log_lines_dropped_total", "", stats.log_lines_dropped.load());
  Metric(page, "update_server_health_checks_total", "counter",
         "A balancer's own connections (PROXY LOCAL), served but not counted as dialogues.");
  Sample(page, "update_server_health_checks_total", "", stats.health_checks.load());
  // Each metric's samples together, as the format wants them.
  const auto cap = [](std::size_t i) {
    return "cap=\"" + std::string(RateCapLabel(static_cast<RateCap>(i))) + "\"";
  };
  Metric(page, "update_server_rate_cap_bytes_per_second", "gauge",
         "The cap on the rate of sending, for each connection and for the whole server; 0: none.");
  for (std::size_t i = 0; i < ServeStats::kRateCaps; ++i)
    Sample(page, "update_server_rate_cap_bytes_per_second", cap(i), stats.rate_cap[i].load());
  Metric(page, "update_server_rate_limited_pauses_total", "counter",
         "Pauses of a connection waiting for the budget of a rate cap.");
  for (std::size_t i = 0; i < ServeStats::kRateCaps; ++i)
    Sample(page, "update_server_rate_limited_pauses_total", cap(i), stats.rate_pauses[i].load());
  Metric(page, "update_server_rate_limited_seconds_total", "counter",
         "Seconds connections waited for the budget of a rate cap, summed over connections.");
  for (std::size_t i = 0; i < ServeStats::kRateCaps; ++i) {
    SampleSeconds(page, "update_server_rate_limited_seconds_total", cap(i),
                  stats.rate_paused_ns[i].load());
  }
  Metric(page, "update_server_release_info", "gauge",
         "The release new connections get (the label), always 1.");
  // The information is in the label: another release appears as another series, again with the
  // value 1.
  Sample(page, "update_server_release_info", "release=\"" + current.Id() + "\"", 1);
  Metric(page, "update_server_release_files", "gauge", "Files in the current release.");
  Sample(page, "update_server_release_files", "", current.FileCount());
  Metric(page, "update_server_release_published_timestamp_seconds", "gauge",
         "When the current release was published, in seconds since 1970.");
  Sample(page, "update_server_release_published_timestamp_seconds", "",
         static_cast<std::uint64_t>(current.PublishedAt()));
  return page;
}

// The acceptor and every request share one strand; the acceptor takes no more connections while
// `most` are open, and waits after a failed accept, so that neither a flood nor a lack of
// descriptors makes it spin.
struct MetricsEndpoint::State {
  State(asio::io_context& io, std::size_t most_open, std::function<std::string()> make_page)
      : strand(asio::make_strand(io)),
        acceptor(strand),
        pause(strand),
        most(most_open),
        page(std::move(make_page)) {}

  // Call it only while no accept is pending, which AcceptWhileRoom checks. The handler's copy of
  // self keeps the state alive meanwhile.
  void Accept(const std::shared_ptr<State>& self) {
    accepting = true;
    acceptor.async_accept([self](const std::error_code& error, asio::ip::tcp::socket socket) {
      self->accepting = false;
      if (error == asio::error::operation_aborted || !self->acceptor.is_open()) return;
      if (error) {
        // During the pause no accept is pending, so a request that ends may start one earlier
        // through Ended. The timer's call then finds the flag set and does nothing.
        self->pause.expires_after(kAcceptPause);
        self->pause.async_wait([self](const std::error_code& paused) {
          if (!paused) self->AcceptWhileRoom(self);
        });
        return;
      }
      // Counted before Start, because Close takes one off again through Ended.
      ++self->open;
      std::make_shared<MetricsRequest>(std::move(socket), self)->Start();
      self->AcceptWhileRoom(self);
    });
  }
  // May be called whenever something changed; the flag keeps a second accept from starting. With a
  // limit of 2 and two requests open, further clients wait in the system's queue until one ends.
  void AcceptWhileRoom(const std::shared_ptr<State>& self) {
    if (!accepting && open < most && acceptor.is_open()) Accept(self);
  }
  void Ended(const std::shared_ptr<State>& self) {
    --open;
    AcceptWhileRoom(self);
  }

  // Declared ahead of the acceptor and the timer, which are constructed from it.
  asio::strand<asio::io_context::executor_type> strand;
  asio::ip::tcp::acceptor acceptor;
  asio::steady_timer pause;
  std::size_t most;
  std::size_t open = 0;
  bool accepting = false;
  std::function<std::string()> page;
};

void MetricsRequest::Answer() {
  // The space or question mark ends the path, so "GET /metricsx" gets the 404, as does another
  // method.
  const bool asked = request_.starts_with("GET /metrics ") || request_.starts_with("GET /metrics?");
  // The callback runs on the strand: while it builds the page, no other request and no accept
  // moves on.
  const std::string body = asked ? endpoint_->page() : "not found\n";
  reply_ = std::string(asked ? "HTTP/1.1 200 OK\r\n" : "HTTP/1.1 404 Not Found\r\n") +
           "Content-Type: " + (asked ? "text/plain; version=0.0.4; charset=utf-8" : "text/plain") +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
           body;
  asio::async_write(socket_, asio::buffer(reply_),
                    [self = shared_from_this()](const std::error_code&, std::size_t) {
                      std::error_code ignored;
                      // The result of the write does not matter here, as the connection ends
                      // either way; the client may be gone already, hence the ignored error.
                      self->socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
                      self->Close();
                    });
}

// Gives the place back exactly once. Cancelling the timer and closing the socket make their
// pending handlers finish, and these let go of the request.
void MetricsRequest::Close() {
  if (closed_) return;
  closed_ = true;
  timer_.cancel();
  std::error_code ignored;
  socket_.close(ignored);
  endpoint_->Ended(endpoint_);
}

// Zero is raised to one, since with no place at all nothing would be accepted. The address must be
// numeric, as make_address looks up no names; it and the calls on the acceptor throw on failure.
MetricsEndpoint::MetricsEndpoint(asio::io_context& io, const std::string& address,
                                 std::uint16_t port, std::size_t most_open,
                                 std::function<std::string()> page)
    : state_(std::make_shared<State>(io, std::max<std::size_t>(1, most_open), std::move(page))) {
  const asio::ip::tcp::endpoint endpoint(asio::ip::make_address(address), port);
  auto& acceptor = state_->acceptor;
  acceptor.open(endpoint.protocol());
  acceptor.set_option(asio::ip::tcp::acceptor::reuse_address(true));
  acceptor.bind(endpoint);
  acceptor.listen();
  // Asked of the socket, since with port 0 the system picks the number.
  port_ = acceptor.local_endpoint().port();
  // The io_context may already be running on other threads, so even the first accept goes through
  // the strand.
  asio::dispatch(state_->strand, [state = state_] { state->AcceptWhileRoom(state); });
}

}  // namespace updater::server
