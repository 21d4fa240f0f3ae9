/*
 * Runs the server's side of the dialogue over a fixed buffer. Next cuts one whole line at a time
 * from its front and passes it to Answer, which decides by expecting_, the state that carries the
 * dialogue from greeting to requests and from a get to its name. The caller acts on each step
 * before calling Next again.
 */
#include "server/serve/request_handler.h"

#include <cerrno>
#include <cstring>

#include "update/protocol.h"

namespace updater::server {
namespace {

const std::string kGreetingsLine = protocol::Line(protocol::kGreetings);

RequestHandler::Step Ended(Ending ending) {
  RequestHandler::Step step;
  step.kind = RequestHandler::Step::Kind::End;
  step.ending = ending;
  return step;
}

RequestHandler::Step Sending(std::string_view bytes) {
  RequestHandler::Step step;
  step.kind = RequestHandler::Step::Kind::Send;
  step.bytes = bytes;
  return step;
}

}  // namespace

// The capacity is read through release_, which is declared first and so already set; the parameter
// has been moved from by then.
RequestHandler::RequestHandler(std::shared_ptr<const ServedRelease> release)
    : release_(std::move(release)), line_capacity_(release_->LongestRequest()) {
  line_ = std::make_unique<char[]>(line_capacity_);
}

void RequestHandler::Close() {
  release_.reset();
  line_.reset();
  line_capacity_ = line_used_ = 0;
}

RequestHandler::Step RequestHandler::Next() {
  for (;;) {
    const std::string_view buffered(line_.get(), line_used_);
    const std::size_t end = buffered.find(protocol::kLineEnd);
    if (end == std::string_view::npos) {
      // A full buffer without a line end can never be completed, so the dialogue ends rather than
      // ask for bytes that have no room.
      if (line_used_ == line_capacity_) return Ended(Ending::LineTooLong);
      return {};
    }
    // The line is a view into the buffer that the move below overwrites, so Answer must not keep
    // it in the step.
    Step step = Answer(buffered.substr(0, end));
    const std::size_t taken = end + protocol::kLineEnd.size();
    std::memmove(line_.get(), line_.get() + taken, line_used_ - taken);
    line_used_ -= taken;
    if (step.kind != Step::Kind::Receive) return step;
  }
}

RequestHandler::Step RequestHandler::Answer(std::string_view line) {
  // A whole dialogue is the greeting, the list, two lines for each file, and the goodbye.
  if (++requests_ > 3 + 2 * release_->FileCount()) return Ended(Ending::TooManyRequests);
  switch (expecting_) {
    case Expecting::Hello:
      if (line != protocol::kHello) return Ended(Ending::BadRequest);
      expecting_ = Expecting::Request;
      return Sending(kGreetingsLine);
    case Expecting::Request:
      // Checked only where a request is expected, so a name whose get was accepted before draining
      // began is still answered.
      if (refuse_dialogue_ && line != protocol::kBye) return Ended(Ending::Draining);
      if (line == protocol::kListRequest) return Sending(release_->ListReply());
      if (line == protocol::kGet) {
        expecting_ = Expecting::Name;
        return {};
      }
      return Ended(line == protocol::kBye ? Ending::Bye : Ending::BadRequest);
    case Expecting::Name: {
      expecting_ = Expecting::Request;
      const auto found = release_->Find(line);
      if (!found) return Ended(Ending::UnknownName);
      Step step;
      step.payload = release_->OpenPayload(found->index);
      if (!step.payload.Valid()) {
        // Running out of descriptors, in the process or the system, says nothing about the store,
        // so it has its own ending. Nothing that may set errno belongs between the open and this
        // test.
        return Ended(errno == EMFILE || errno == ENFILE ? Ending::NoDescriptor
                                                        : Ending::StoreDamaged);
      }
      const ManifestEntry& entry = *found->entry;
      // Kept in a member because step.bytes only views it; the next file's header replaces it.
      header_ = protocol::Line(entry.packed ? protocol::kPackedFile : protocol::kPlainFile) +
                protocol::Le32(entry.payload_size);
      step.kind = Step::Kind::Send;
      step.bytes = header_;
      step.payload_size = entry.payload_size;
      step.name = entry.name;
      step.packed = entry.packed;
      return step;
    }
  }
  return Ended(Ending::BadRequest);
}

}  // namespace updater::server
