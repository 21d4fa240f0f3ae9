/*
 * Builds the metrics page as text and answers it over a small HTTP exchange. The endpoint's
 * acceptor hands over each connection, which gets a request object of its own that reads until the
 * blank line, answers once and closes. The page is built by a callback at the time of the answer,
 * so it shows the counters as they stand then. A request object stays alive through the shared
 * pointers its pending handlers hold, and its buffers live in it for that reason.
 */
#include "server/serve/metrics.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <memory>

#include "codecs/utf8.h"
#include "codecs/windows_1251.h"
#include "project_version.h"

namespace updater::server {
namespace {

// A request longer than this, or slower than the time limit, is dropped.
constexpr std::size_t kLongestRequest = 8 * 1024;
constexpr std::chrono::seconds kRequestTime{5};

// Writes the two heading lines of a metric. Call it once for a name, before that name's samples.
// The help text goes in as it stands, so it must hold no line feed or backslash.
void Metric(std::string& page, std::string_view name, std::string_view type,
            std::string_view help) {
  page.append("# HELP ").append(name).append(" ").append(help).append("\n");
  page.append("# TYPE ").append(name).append(" ").append(type).append("\n");
}

// The labels come ready made, as name="value" pairs joined by commas, and are not escaped here: a
// value from outside must pass through LabelValue first. With no labels the braces are left out,
// so a value of 3 gives the name, a space and 3.
void Sample(std::string& page, std::string_view name, std::string_view labels,
            std::uint64_t value) {
  page.append(name);
  if (!labels.empty()) page.append("{").append(labels).append("}");
  page.append(" ").append(std::to_string(value)).append("\n");
}

// A label's value as the text format takes it: UTF-8 (a name that is not is read as
// Windows-1251, as the updater shows it), with backslash, quote and line feed escaped.
std::string LabelValue(std::string_view text) {
  std::string utf8;
  // The choice is made for the whole text: a single byte sequence that is not UTF-8 makes every
  // byte be read as Windows-1251, including any that would have been valid.
  if (codecs::IsValidUtf8(text)) {
    utf8 = text;
  } else {
    for (const char byte : text) {
      // The cast matters where char is signed: without it a byte from 0x80 up would arrive as a
      // negative number.
      codecs::AppendUtf8(utf8, codecs::Windows1251ToUtf16(static_cast<unsigned char>(byte)));
    }
  }
  std::string escaped;
  // Going byte by byte cannot split a character, because in UTF-8 the bytes of a longer character
  // are all 0x80 or above and never equal a backslash, quote or line feed. For example, a"b
  // becomes a\"b, and a line feed becomes a backslash and the letter n.
  for (const char c : utf8) {
    if (c == '\\' || c == '"') {
      escaped.append(1, '\\').append(1, c);
    } else if (c == '\n') {
      escaped.append("\\n");
    } else {
      escaped.append(1, c);
    }
  }
  return escaped;
}

// The counter holds whole nanoseconds, and only the page turns them into seconds, rounded to
// milliseconds: 1234567890 is written as 1.235. The largest 64-bit count needs 15 characters, so
// the buffer has room. Unlike Sample, this always writes the braces.
void SampleSeconds(std::string& page, std::string_view name, std::string_view labels,
                   std::uint64_t nanoseconds) {
  char value[32];
  std::snprintf(value, sizeof value, "%.3f", static_cast<double>(nanoseconds) / 1e9);
  page.append(name).append("{").append(labels).append("} ").append(value).append("\n");
}

// One request: read up to the blank line, answer, close; on the endpoint's strand, and all of it
// within the time limit.
class MetricsRequest : public std::enable_shared_from_this<MetricsRequest> {
 public:
  // The callback is copied, so a request still under way doesn't lean on the caller's own function
  // object.
  MetricsRequest(BoundedAcceptor::Connection connection, const std::function<std::string()>& page)
      : connection_(std::move(connection)), page_(page) {}

  // Kept apart from the constructor because shared_from_this needs a shared pointer that already
  // owns the object. The time limit is set once, before the first read, so it covers the request
  // as a whole and a client sending a byte now and then doesn't extend it.
  void Start() {
    connection_.CloseAfter(kRequestTime, shared_from_this());
    Read();
  }

 private:
  // One read is pending at a time, and the next starts from its handler. The captured self keeps
  // the object, and with it the block being read into, alive until the handler has run.
  void Read() {
    connection_.Socket().async_read_some(
        asio::buffer(block_),
        [self = shared_from_this()](const std::error_code& error, std::size_t count) {
          if (error) return self->Close();
          self->request_.append(self->block_.data(), count);
          // The search covers all the text so far, not just the new block, since the blank line
          // may be split between two reads. It comes before the length check, so a request whose
          // end arrives in the block that passes the limit is still answered; the text can thus
          // reach 8192 + 1024 = 9216 bytes at most.
          if (self->request_.find("\r\n\r\n") != std::string::npos) {
            self->Answer();
          } else if (self->request_.size() > kLongestRequest) {
            self->Close();
          } else {
            self->Read();
          }
        });
  }

  void Answer();
  void Close() { connection_.Close(); }

  BoundedAcceptor::Connection connection_;
  std::function<std::string()> page_;
  std::array<char, 1024> block_{};
  std::string request_;
  // A member and not a local of Answer, because the asynchronous write reads from it after Answer
  // has returned.
  std::string reply_;
};

}  // namespace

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
  // The index is cast to the enum for its label, so the array's positions must follow the enum's
  // values. Limits that have refused nobody are written too, with 0, which keeps the set of series
  // the same from page to page.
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
  Metric(page, "update_server_repeat_fetches_total", "counter",
         "Files sent again to a player (an address) that was sent the same file of the same "
         "release within a day; the usual cause: the player cannot save it.");
  for (const auto& each : stats.repeat_fetches.ByRelease()) {
    Sample(page, "update_server_repeat_fetches_total",
           "release=\"" + LabelValue(each.release) + "\"", each.repeats);
  }
  Metric(page, "update_server_repeat_fetch_files", "gauge",
         "The files sent again most, with how often (at most ten).");
  for (const auto& each : stats.repeat_fetches.TopFiles()) {
    Sample(page, "update_server_repeat_fetch_files",
           "release=\"" + LabelValue(each.release) + "\",name=\"" + LabelValue(each.name) + "\"",
           each.repeats);
  }
  Metric(page, "update_server_release_info", "gauge",
         "The release new connections get, by id and the studio's label, always 1.");
  // A release's folder may be copied in by hand under any name: every label is escaped.
  const std::string release = "release=\"" + LabelValue(current.Id()) + "\"";
  // An empty label leaves the whole pair out, with its comma, so the sample then carries the
  // release alone.
  const std::string label = LabelValue(current.Label());
  Sample(page, "update_server_release_info",
         release + (label.empty() ? "" : ",label=\"" + label + "\""), 1);
  Metric(page, "update_server_build_info", "gauge",
         "The server's version, the release new connections get and the channel served, always 1.");
  Sample(page, "update_server_build_info",
         "version=\"" + LabelValue(UPDATER_VERSION_TEXT) + "\"," + release + ",channel=\"" +
             LabelValue(stats.configured.channel) + "\"",
         1);
  // The limits the server was started with, to set beside what they limit.
  const auto& configured = stats.configured;
  const std::pair<const char*, const char*> limits[] = {
      {"update_server_max_connections", "Connections the server keeps open at once."},
      {"update_server_max_per_address",
       "Connections open at once from one client (an IPv4 address or an IPv6 /64); 0: none."},
      {"update_server_max_per_network", "Connections open at once from one IPv6 /48; 0: none."},
      {"update_server_idle_timeout_seconds",
       "Seconds a connection may move nothing before it is closed."},
      {"update_server_stop_deadline_seconds",
       "Seconds the transfers under way may run after a stop is asked for."},
  };
  // Paired with the names above by position alone: the fourth value, the idle timeout, belongs to
  // the fourth name. A limit added or moved must be added or moved in both arrays, as the loop's
  // bound comes from the names only.
  const std::uint64_t values[] = {configured.max_connections, configured.max_per_address,
                                  configured.max_per_network, configured.idle_timeout_seconds,
                                  configured.stop_deadline_seconds};
  for (std::size_t i = 0; i < std::size(limits); ++i) {
    Metric(page, limits[i].first, "gauge", limits[i].second);
    Sample(page, limits[i].first, "", values[i]);
  }
  Metric(page, "update_server_release_files", "gauge", "Files in the current release.");
  Sample(page, "update_server_release_files", "", current.FileCount());
  Metric(page, "update_server_release_published_timestamp_seconds", "gauge",
         "When the current release was published, in seconds since 1970.");
  Sample(page, "update_server_release_published_timestamp_seconds", "",
         static_cast<std::uint64_t>(current.PublishedAt()));
  return page;
}

// The character after the path is part of the match, so "GET /metrics?x=1 " is answered while "GET
// /metricsfoo " and other methods get 404. The page is built only for a match.
void MetricsRequest::Answer() {
  const bool asked = request_.starts_with("GET /metrics ") || request_.starts_with("GET /metrics?");
  const std::string body = asked ? page_() : "not found\n";
  // The length counts bytes, not characters, as the page may hold multibyte names; the 404 body
  // gives 10.
  reply_ = std::string(asked ? "HTTP/1.1 200 OK\r\n" : "HTTP/1.1 404 Not Found\r\n") +
           "Content-Type: " + (asked ? "text/plain; version=0.0.4; charset=utf-8" : "text/plain") +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
           body;
  asio::async_write(connection_.Socket(), asio::buffer(reply_),
                    [self = shared_from_this()](const std::error_code&, std::size_t) {
                      std::error_code ignored;
                      // Neither a failed write nor a failed shutdown changes what follows: the
                      // client may already be gone, and the connection is closed in every case.
                      self->connection_.Socket().shutdown(asio::ip::tcp::socket::shutdown_both,
                                                          ignored);
                      self->Close();
                    });
}

MetricsEndpoint::MetricsEndpoint(asio::io_context& io, const std::string& address,
                                 std::uint16_t port, std::size_t most_open,
                                 std::function<std::string()> page)
    : acceptor_(io, "metrics", address, port, most_open,
                [page = std::move(page)](BoundedAcceptor::Connection connection) {
                  // The temporary pointer ends with this statement; from then on the handlers set
                  // up by Start keep the request alive, so the endpoint holds no list of requests.
                  std::make_shared<MetricsRequest>(std::move(connection), page)->Start();
                }) {}

}  // namespace updater::server
