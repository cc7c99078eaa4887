// The file stream buffer and the memory stream buffer.
#include "filestream.h"

#include <cstring>
#include <new>

namespace fileutil {

// One pass in order: `covered` moves to the end of any range that contains it, so a gap stops it.
// Example: ranges (0,10),(10,20), from 5 to 15: 5 lies in the first range, so covered becomes 10;
// 10 lies in the second, so it becomes 20, and 20 >= 15 answers true. An empty span (from >= to)
// is always covered.
bool RangesCover(const std::vector<std::pair<uint64_t, uint64_t>>& ranges, uint64_t from, uint64_t to) {
  uint64_t covered = from;
  for (const auto& range : ranges)
    if (covered < to && range.first <= covered && range.second > covered) covered = range.second;
  return covered >= to;
}

// A size of zero is taken as 1. Both areas start empty, so the first read goes through underflow
// and the first write through overflow.
StreamBuffer::StreamBuffer(uint32_t bufferSize)
    : getBlock_(size_t(bufferSize ? bufferSize : 1) + 1, 0), putBlock_(size_t(bufferSize ? bufferSize : 1) + 1, 0),
      bufferSize_(bufferSize ? bufferSize : 1), file_(InvalidFileHandle()) {
  setg(nullptr, nullptr, nullptr);
  setp(nullptr, nullptr);
}

StreamBuffer::~StreamBuffer() { Close(); }

// The two pointer parameters are accepted and not used. Any earlier file is closed first;
// `started_` restarts the write hints from offset 0.
FileHandle StreamBuffer::Open(const wchar_t* path, uint32_t access, uint32_t share, void*, uint32_t disposition,
                              uint32_t flags, void*) {
  Close();
  error_ = false;
  owned_ = true;
  started_ = 0;
  file_ = FileOpen(path, access, share, disposition, flags);
  return file_;
}

FileHandle StreamBuffer::Adopt(FileHandle file) {
  Close();
  error_ = false;
  owned_ = false;
  started_ = 0;
  uint64_t at = 0;
  // The handle is rewound so the stream starts at offset 0; if that seek fails the buffer stays
  // closed, and the caller's handle is left open.
  file_ = file != InvalidFileHandle() && FileSeek(file, 0, kSeekBegin, at) ? file : InvalidFileHandle();
  return file_;
}

bool StreamBuffer::Close() {
  if (!IsOpen()) return true;
  // A Guard refusal made earlier fails Close even when this last sync succeeds.
  bool ok = sync() == 0 && !refused_;
  if (owned_ && !FileClose(file_)) ok = false;
  file_ = InvalidFileHandle();
  setg(nullptr, nullptr, nullptr);
  setp(nullptr, nullptr);
  return ok;
}

bool StreamBuffer::FlushOutput() {
  if (!pbase()) return true;
  size_t pending = size_t(pptr() - pbase());
  bool ok = true;
  if (pending && guarded_) {
    // Written where the file pointer stands.
    uint64_t at = 0;
    // Pending output lands at the file pointer, so its range is checked from there.
    if (!IsOpen() || !FileSeek(file_, 0, kSeekCurrent, at) || at + pending > limit_ ||
        !RangesCover(allowed_, at, at + pending)) {
      refused_ = error_ = true;
      ok = false;
    }
  }
  if (pending && ok && beforeWrite_) {
    uint64_t at = 0;
    if (!IsOpen() || !FileSeek(file_, 0, kSeekCurrent, at) || !beforeWrite_(at, pending)) {
      error_ = true;
      ok = false;
    }
  }
  // The hook runs only after the guard has passed, and the write only after the hook agrees.
  if (pending && ok) {
    uint32_t written = 0;
    ok = IsOpen() && FileWrite(file_, pbase(), uint32_t(pending), written) && written == pending;
    if (!ok) {
      error_ = true;
      if (LastWriteFoundDiskFull()) diskFull_ = true;
    }
  }
  // A hint to the system: its failure changes nothing of the write.
  uint64_t end = 0;
  // `started_` marks the end of the last hinted span. Example: step 1 MiB, started_ 0, pointer at
  // 1.5 MiB: bytes 0 to 1.5 MiB are hinted and started_ becomes 1.5 MiB.
  if (pending && ok && startEvery_ && FileSeek(file_, 0, kSeekCurrent, end) && end >= started_ + startEvery_) {
    FileStartWriting(file_, started_, end - started_);
    started_ = end;
  }
  // Reached on every path, failure too: pending bytes that were refused or failed are dropped, not
  // kept for a retry.
  setp(putBlock_.data(), putBlock_.data() + bufferSize_);
  return ok;
}

// Gives up the unread input and moves the file pointer back to the logical position.
bool StreamBuffer::DropInput() {
  bool ok = true;
  if (gptr() && egptr() > gptr()) {
    uint64_t at = 0;
    // After a block read the file pointer is ahead of the logical position by the unread bytes.
    // Example: 4096 read and 100 used gives a seek of -3996.
    ok = FileSeek(file_, -int64_t(egptr() - gptr()), kSeekCurrent, at);
    if (!ok) error_ = true;
  }
  setg(nullptr, nullptr, nullptr);
  return ok;
}

int StreamBuffer::sync() {
  // Both steps run even when the first fails.
  bool ok = FlushOutput();
  if (!DropInput()) ok = false;
  return ok ? 0 : -1;
}

StreamBuffer::int_type StreamBuffer::overflow(int_type c) {
  if (!IsOpen()) return traits_type::eof();
  // Unread input is dropped first, so output lands at the logical position, not past the
  // read-ahead block.
  if (!DropInput()) return traits_type::eof();
  if (!pbase()) setp(putBlock_.data(), putBlock_.data() + bufferSize_);
  // An eof argument only sets up the put area.
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  if (pptr() >= epptr() && !FlushOutput()) return traits_type::eof();
  *pptr() = traits_type::to_char_type(c);
  pbump(1);
  return c;
}

StreamBuffer::int_type StreamBuffer::underflow() {
  if (gptr() && gptr() < egptr()) return traits_type::to_int_type(*gptr());
  if (!IsOpen()) return traits_type::eof();
  // Pending output is written first, so the read starts at the logical position.
  if (!FlushOutput()) return traits_type::eof();
  // Input and output are never buffered at once: overflow drops input, and this clears the put
  // area.
  setp(nullptr, nullptr);  // the next output goes through overflow
  uint32_t got = 0;
  // A failed read still hands over whatever bytes it got.
  if (!FileRead(file_, getBlock_.data(), bufferSize_, got)) error_ = true;
  if (got == 0) {
    setg(nullptr, nullptr, nullptr);
    return traits_type::eof();
  }
  setg(getBlock_.data(), getBlock_.data(), getBlock_.data() + got);
  return traits_type::to_int_type(*gptr());
}

StreamBuffer::pos_type StreamBuffer::seekoff(off_type off, std::ios_base::seekdir way, std::ios_base::openmode) {
  if (!IsOpen()) return pos_type(off_type(-1));
  uint64_t filePos = 0;
  if (!FileSeek(file_, 0, kSeekCurrent, filePos)) return pos_type(off_type(-1));
  int64_t unread = (gptr() && egptr() > gptr()) ? int64_t(egptr() - gptr()) : 0;
  int64_t pending = pbase() ? int64_t(pptr() - pbase()) : 0;
  // Example: pointer 8192 after a full read, 3000 bytes unread, nothing pending: the logical
  // position is 5192. Only one of `unread` and `pending` is ever nonzero.
  int64_t logical = int64_t(filePos) - unread + pending;
  // A position query returns without touching the buffers or the file.
  if (way == std::ios_base::cur && off == 0) return pos_type(off_type(logical));
  int64_t target;
  if (way == std::ios_base::beg) {
    target = off;
  } else if (way == std::ios_base::cur) {
    target = logical + off;
  } else if (way == std::ios_base::end) {
    // Pending output is written first, so the end it finds includes it.
    if (sync() != 0) return pos_type(off_type(-1));
    uint64_t end = 0;
    if (!FileSeek(file_, 0, kSeekEnd, end)) return pos_type(off_type(-1));
    target = int64_t(end) + off;
  } else {
    return pos_type(off_type(-1));
  }
  if (target < 0) return pos_type(off_type(-1));
  if (sync() != 0) return pos_type(off_type(-1));
  uint64_t at = 0;
  if (!FileSeek(file_, target, kSeekBegin, at)) return pos_type(off_type(-1));
  return pos_type(off_type(at));
}

StreamBuffer::pos_type StreamBuffer::seekpos(pos_type pos, std::ios_base::openmode which) {
  return seekoff(off_type(pos), std::ios_base::beg, which);
}

bool StreamBuffer::Truncate(uint64_t size) {
  if (!IsOpen() || sync() != 0) return false;
  // A cut below `oldSize` loses bytes from `size` up to `oldSize`, so that whole span must be
  // allowed.
  if (guarded_ && (size > limit_ || (size < oldSize_ && !RangesCover(allowed_, size, oldSize_)))) {
    refused_ = error_ = true;
    return false;
  }
  uint64_t at = 0, end = 0, back = 0;
  // These seeks find the end and put the pointer back where it was.
  if (!FileSeek(file_, 0, kSeekCurrent, at) || !FileSeek(file_, 0, kSeekEnd, end) ||
      !FileSeek(file_, int64_t(at), kSeekBegin, back))
    return false;
  if (size == end) return true;
  // Before a cut, earlier writes are made durable; after it, the cut itself. Lengthening gets
  // neither flush.
  if (size < end && !FileFlush(file_)) return false;
  return FileTruncate(file_, size) && (size >= end || FileFlush(file_));
}

bool StreamBuffer::Flush() { return IsOpen() && sync() == 0 && FileFlush(file_); }

void StreamBuffer::Guard(std::vector<std::pair<uint64_t, uint64_t>> allowed, uint64_t oldSize, uint64_t limit) {
  guarded_ = true;
  allowed_ = std::move(allowed);
  oldSize_ = oldSize;
  limit_ = limit;
}

MemoryStreamBuffer::MemoryStreamBuffer(const std::vector<uint8_t>* input, std::vector<uint8_t>* output) {
  if (input && !input->empty()) {
    // The get area points into the vector's own bytes; an empty or null vector leaves it empty.
    char* p = const_cast<char*>(reinterpret_cast<const char*>(input->data()));
    setg(p, p, p + input->size());
  }
  if (output && !output->empty()) {
    char* p = reinterpret_cast<char*>(output->data());
    setp(p, p + output->size());
  }
}

// Once the output vector's bytes are used up, each further character is dropped but reported as
// written.
MemoryStreamBuffer::int_type MemoryStreamBuffer::overflow(int_type c) { return traits_type::not_eof(c); }

InputMemoryStream::InputMemoryStream(const std::vector<uint8_t>& bytes)
    : std::istream(nullptr), buffer_(new (std::nothrow) MemoryStreamBuffer(&bytes, nullptr)) {
  rdbuf(buffer_);
}

InputMemoryStream::~InputMemoryStream() { delete buffer_; }

PositionedReadBuffer::pos_type PositionedReadBuffer::seekoff(off_type off, std::ios_base::seekdir way,
                                                             std::ios_base::openmode which) {
  // `here` is the file position of gptr. Example: start_ 1000 with 200 bytes used gives 1200.
  const uint64_t here = start_ + uint64_t(gptr() - eback());
  int64_t target = off;
  if (way == std::ios_base::cur)
    target = int64_t(here) + off;
  else if (way != std::ios_base::beg || !(which & std::ios_base::in))
    return pos_type(off_type(-1));
  if (target < 0) return pos_type(off_type(-1));
  // A target from start_ up to the end of the held bytes moves in place. Example: 500 held from
  // 1000, seek 1200: gptr is eback+200; seek 2000: start_ becomes 2000 with nothing held.
  if (uint64_t(target) >= start_ && uint64_t(target) <= start_ + uint64_t(egptr() - eback())) {
    setg(eback(), eback() + (uint64_t(target) - start_), egptr());
  } else {
    start_ = uint64_t(target);
    setg(eback(), eback(), eback());
  }
  return pos_type(off_type(target));
}

}  // namespace fileutil
