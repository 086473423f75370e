// SPDX-License-Identifier: Apache-2.0
#include "net/HttpReplyReader.h"

#include <algorithm>
#include <charconv>
#include <optional>

#include "net/AsciiText.h"
#include "net/EIdException.h"

namespace {
// Reads one HTTP reply from a byte source: status line and headers first, then a body framed by
// chunks, by its announced length or by the connection's end. Lines and body data come from one
// shared buffer, which is refilled a block at a time, so bytes read past a line are still there
// for the body. Limits on line length, line count and body size are checked along the way and
// raise an exception when exceeded.
constexpr std::size_t kReadBlock = 16 * 1024;

// Digits only: a sign, a blank inside, an empty text or a number too large for size_t gives no
// length.
std::optional<std::size_t> parseLength(std::string_view digits) {
  std::size_t length = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), length, 10);
  if (digits.empty() || error != std::errc{} || end != digits.data() + digits.size())
    return std::nullopt;
  return length;
}

// Several Content-Length lines, or a list in one, must agree: two different
// lengths leave no way to tell where the body ends.
std::optional<std::size_t> contentLength(const HttpReply& reply) {
  // "5, 5" gives 5, while "5, 6" raises.
  std::vector<std::string> values = reply.headerList("Content-Length");
  std::optional<std::size_t> length;
  for (const auto& value : values) {
    std::optional<std::size_t> parsed = parseLength(value);
    if (!parsed)
      return std::nullopt;  // an unreadable length frames the body by the connection's end
    if (length && *length != *parsed) {
      std::string listed;
      for (const auto& v : values) listed += (listed.empty() ? "" : ", ") + v;
      throw EIdException("Reply has differing Content-Length values: " + listed + ".");
    }
    length = parsed;
  }
  return length;
}

bool isChunked(const HttpReply& reply) {
  for (const auto& coding : reply.headerList("Transfer-Encoding"))
    if (containsIgnoreCase(coding, "chunked")) return true;
  return false;
}

bool hasNoBody(int statusCode) { return statusCode == 204 || statusCode == 304; }
}  // namespace

HttpReplyReader::HttpReplyReader(ByteSource& source, HttpReplyLimits limits)
    : source_(source), limits_(limits) {}

// Drops the consumed bytes and appends the next block. This moves `position_` to 0, so a caller
// that holds a buffer index must adjust it afterwards. Once the source has returned 0 it is not
// read again.
bool HttpReplyReader::fill() {
  if (closed_) return false;
  if (position_ > 0) {
    buffer_.erase(0, position_);
    position_ = 0;
  }
  std::size_t old = buffer_.size();
  buffer_.resize(old + kReadBlock);
  std::size_t got = source_.read(buffer_.data() + old, kReadBlock);
  buffer_.resize(old + got);
  if (got == 0) closed_ = true;
  return got > 0;
}

// Takes a line ending in LF or CR LF and returns it without the ending. When the peer closes
// first, the rest of the buffer is handed over as an unfinished line.
HttpReplyReader::LineEnd HttpReplyReader::readLine(std::string& line) {
  std::size_t searched = position_;
  for (;;) {
    std::size_t lf = buffer_.find('\n', searched);
    if (lf != std::string::npos) {
      // The check against `position_` keeps an empty line from taking a CR that lies before its
      // own start.
      std::size_t end = (lf > position_ && buffer_[lf - 1] == '\r') ? lf - 1 : lf;
      if (end - position_ > limits_.maxLineLength) break;
      line.assign(buffer_, position_, end - position_);
      position_ = lf + 1;
      return LineEnd::Complete;
    }
    // Without this check a peer that never sends a line end could make the buffer grow without
    // bound.
    if (buffer_.size() - position_ > limits_.maxLineLength) break;
    searched = buffer_.size();
    // Kept relative to `position_`, because fill() shifts the buffer: with position 100 and 150
    // bytes held, the search goes on at 50 afterwards. Bytes already searched are not searched
    // again.
    std::size_t offset = searched - position_;
    if (!fill()) {
      line.assign(buffer_, position_, std::string::npos);
      position_ = buffer_.size();
      return LineEnd::Closed;
    }
    searched = position_ + offset;
  }
  throw EIdException("Reply line longer than " + std::to_string(limits_.maxLineLength) + " bytes.");
}

void HttpReplyReader::readStatusAndHeaders(HttpReply& reply) {
  std::string line;
  if (readLine(line) == LineEnd::Closed) throw EIdConnClosedGracefully();
  reply.statusLine = toSevenBit(line);
  // Set before the headers are read, so a failure there still leaves this reply's code in place.
  reply.statusCode = statusCodeFromStatusLine(reply.statusLine);
  reply.headers.clear();
  for (std::size_t lines = 0;; ++lines) {
    // A peer that closes in the header part just ends it.
    if (readLine(line) == LineEnd::Closed || line.empty()) return;
    // Folded lines count towards the limit too.
    if (lines >= limits_.maxHeaderLines)
      throw EIdException("Reply has more than " + std::to_string(limits_.maxHeaderLines) +
                         " header lines.");
    std::string text = toSevenBit(line);
    if (text.front() == ' ' || text.front() == '\t') {
      // A folded line continues the header before it, joined with one blank;
      // before the first header there is nothing to continue.
      if (!reply.headers.empty()) {
        std::string& value = reply.headers.back().value;
        std::string_view more = trimBlanks(text);
        if (!value.empty() && !more.empty()) value += ' ';
        value += more;
        // Each folded line can be within the limit while the joined value is not, so the sum is
        // checked again.
        if (value.size() > limits_.maxLineLength)
          throw EIdException("Reply line longer than " + std::to_string(limits_.maxLineLength) +
                             " bytes.");
      }
      continue;
    }
    // A line without a colon becomes a header whose name is the whole line and whose value is
    // empty.
    std::size_t colon = text.find(':');
    HttpHeader header;
    header.name = trimBlanks(std::string_view(text).substr(0, colon));
    if (colon != std::string::npos)
      header.value = trimBlanks(std::string_view(text).substr(colon + 1));
    reply.headers.push_back(std::move(header));
  }
}

void HttpReplyReader::read(HttpReply& reply) {
  // Interim replies (100 to 199) are read and dropped; each round replaces the status line and
  // headers of the one before.
  do {
    readStatusAndHeaders(reply);
  } while (reply.statusCode >= 100 && reply.statusCode <= 199);
  readBody(reply);
  reply.peerClosed = closed_;
}

void HttpReplyReader::checkBodySize(std::size_t size) const {
  if (size > limits_.maxBodySize)
    throw EIdException("Reply body larger than " + std::to_string(limits_.maxBodySize) + " bytes.");
}

// Moves `count` bytes into the body, using up the buffer before refilling it. False means the peer
// closed first; what had arrived stays in the body.
bool HttpReplyReader::appendBody(HttpReply& reply, std::size_t count) {
  while (count > 0) {
    if (position_ == buffer_.size() && !fill()) return false;
    std::size_t take = std::min(count, buffer_.size() - position_);
    // Checked before the append, so the body never grows beyond the limit.
    checkBodySize(reply.body.size() + take);
    reply.body.append(buffer_, position_, take);
    position_ += take;
    count -= take;
  }
  return true;
}

// The block size is only a step here; the loop ends when the peer closes, or by exception at the
// body limit.
void HttpReplyReader::appendUntilClosed(HttpReply& reply) {
  while (appendBody(reply, kReadBlock)) {
  }
}

// The order matters: a status without a body reads nothing, and chunked coding takes precedence
// over Content-Length.
void HttpReplyReader::readBody(HttpReply& reply) {
  reply.body.clear();
  if (hasNoBody(reply.statusCode)) return;
  if (isChunked(reply)) {
    readChunkedBody(reply);
  } else if (auto length = contentLength(reply)) {
    appendBody(reply, *length);  // a shorter body than announced is kept as it is
  } else {
    appendUntilClosed(reply);
  }
}

void HttpReplyReader::readChunkedBody(HttpReply& reply) {
  auto cutOff = [&reply] {
    // Only a successful reply insists on a complete chunked body.
    if (reply.isSuccess()) throw EIdConnClosedGracefully();
  };
  std::string line;
  for (;;) {
    if (readLine(line) == LineEnd::Closed) return cutOff();
    // Chunk extensions after ";" are dropped: "1A;x=1" announces 26 bytes.
    std::string_view sizeText = trimBlanks(std::string_view(line).substr(0, line.find(';')));
    std::size_t size = 0;
    auto [end, error] =
        std::from_chars(sizeText.data(), sizeText.data() + sizeText.size(), size, 16);
    // A size that does not fit size_t is reported as a body too large, not as an invalid chunk
    // size.
    if (error == std::errc::result_out_of_range) checkBodySize(SIZE_MAX);
    if (sizeText.empty() || error != std::errc{} || end != sizeText.data() + sizeText.size()) {
      throw EIdException("Invalid chunk size in reply body.");
    }
    if (size == 0) break;
    // Refuses an oversized chunk by its announced size, before any of its data is read.
    checkBodySize(reply.body.size() + size);
    if (!appendBody(reply, size)) return cutOff();
    if (readLine(line) == LineEnd::Closed) return cutOff();  // the CR LF after the data
  }
  // Trailer lines up to the empty line; a close here loses nothing.
  std::size_t trailers = 0;
  // Trailers are read past and discarded, under the same line limit as headers.
  while (readLine(line) == LineEnd::Complete && !line.empty()) {
    if (++trailers > limits_.maxHeaderLines)
      throw EIdException("Reply has more than " + std::to_string(limits_.maxHeaderLines) +
                         " header lines.");
  }
}
