// Streams over files with the library's own stream buffer (explicit access,
// share mode and block size), and a read-once stream over a byte vector.
#pragma once

#include <cstdint>
#include <functional>
#include <istream>
#include <ostream>
#include <streambuf>
#include <utility>
#include <vector>

#include "fileio.h"

namespace fileutil {

// True when the bytes from `from` to `to` lie in `ranges` (from, to pairs in
// order; one may end where the next begins).
bool RangesCover(const std::vector<std::pair<uint64_t, uint64_t>>& ranges, uint64_t from, uint64_t to);

// A stream buffer over a file handle with a caller-chosen block size. Reading
// and writing may be mixed; the logical position is the file pointer minus
// unread input plus pending output. Positions are 64-bit.
class StreamBuffer : public std::streambuf {
 public:
  explicit StreamBuffer(uint32_t bufferSize);
  ~StreamBuffer() override;
  StreamBuffer(const StreamBuffer&) = delete;
  StreamBuffer& operator=(const StreamBuffer&) = delete;

  FileHandle Open(const wchar_t* path, uint32_t access, uint32_t share, void* securityAttributes,
                  uint32_t disposition, uint32_t flags, void* templateFile);
  // Works on `file`, opened by its owner (SafeWrite), from its start; Close
  // leaves it open.
  FileHandle Adopt(FileHandle file);
  // Sends pending output and closes (an adopted file: lets it go); false when
  // either failed.
  bool Close();
  bool IsOpen() const { return file_ != InvalidFileHandle(); }
  // True once a read or write of the file has failed.
  bool HadError() const { return error_; }
  // True once a write failed because the volume was full.
  bool HadDiskFull() const { return diskFull_; }
  // Sends pending output, then cuts the file to `size` bytes (or lengthens
  // it). A cut is made once what was written before it is on the disk, and
  // reaches the disk itself before this returns: a power cut leaves the new
  // content at the old length, never the old content cut short.
  bool Truncate(uint64_t size);
  // Sends pending output and makes the file's content durable (FileFlush).
  bool Flush();
  // Bounds what may change through this buffer: output that does not lie
  // inside `allowed` (see RangesCover) or goes past `limit`, and a cut past
  // `limit` or of bytes below `oldSize` outside `allowed`, are refused: not
  // sent, the stream fails, and Close answers false.
  void Guard(std::vector<std::pair<uint64_t, uint64_t>> allowed, uint64_t oldSize, uint64_t limit);
  // True once output or a cut was refused (Guard).
  bool Refused() const { return refused_; }
  // Called before each write of pending output with where it lands in the
  // file and its length (the old bytes there are still in place); a false
  // answer fails the write, as a refused one.
  void BeforeWrite(std::function<bool(uint64_t at, uint64_t n)> hook) { beforeWrite_ = std::move(hook); }
  // Asks the system to start writing to the disk each time `step` more bytes
  // were sent (FileStartWriting), so that a long write's final flush waits
  // for little more than its last step.
  void StartWritingEvery(uint64_t step) { startEvery_ = step; }

 protected:
  int_type overflow(int_type c) override;
  int_type underflow() override;
  pos_type seekoff(off_type off, std::ios_base::seekdir way, std::ios_base::openmode which) override;
  pos_type seekpos(pos_type pos, std::ios_base::openmode which) override;
  int sync() override;

 private:
  bool FlushOutput();
  bool DropInput();

  std::vector<char> getBlock_;
  std::vector<char> putBlock_;
  uint32_t bufferSize_;
  FileHandle file_;
  bool error_ = false;
  bool diskFull_ = false;
  bool guarded_ = false, refused_ = false, owned_ = true;
  std::vector<std::pair<uint64_t, uint64_t>> allowed_;
  uint64_t oldSize_ = 0, limit_ = 0;
  std::function<bool(uint64_t, uint64_t)> beforeWrite_;
  uint64_t startEvery_ = 0, started_ = 0;
};

// A read buffer that seeks by file position: `start_` is the position of its
// first byte held (eback). A seek inside the bytes held moves within them;
// any other drops them, and the next underflow reads from `start_`.
class PositionedReadBuffer : public std::streambuf {
 protected:
  pos_type seekoff(off_type off, std::ios_base::seekdir way, std::ios_base::openmode which) override;
  pos_type seekpos(pos_type pos, std::ios_base::openmode which) override {
    return seekoff(off_type(pos), std::ios_base::beg, which);
  }
  uint64_t start_ = 0;
};

template <class Base>
class FileStream : public Base {
 public:
  FileStream() : Base(nullptr) {}
  FileStream(const wchar_t* path, uint32_t bufferSize, uint32_t access, uint32_t share, void* sa,
             uint32_t disposition, uint32_t flags, void* templateFile)
      : Base(nullptr) {
    open(path, bufferSize, access, share, sa, disposition, flags, templateFile);
  }
  ~FileStream() override { delete buffer_; }
  FileStream(const FileStream&) = delete;
  FileStream& operator=(const FileStream&) = delete;

  // Returns the file handle (invalid on failure; the stream is then bad).
  FileHandle open(const wchar_t* path, uint32_t bufferSize, uint32_t access, uint32_t share, void* sa,
                  uint32_t disposition, uint32_t flags, void* templateFile) {
    if (!SetBufferSize(bufferSize)) return InvalidFileHandle();
    FileHandle h = buffer_->Open(path, access, share, sa, disposition, flags, templateFile);
    if (h == InvalidFileHandle()) this->setstate(std::ios_base::badbit);
    return h;
  }
  // The same over a file opened by its owner (see StreamBuffer::Adopt).
  FileHandle adopt(FileHandle file, uint32_t bufferSize) {
    if (!SetBufferSize(bufferSize)) return InvalidFileHandle();
    FileHandle h = buffer_->Adopt(file);
    if (h == InvalidFileHandle()) this->setstate(std::ios_base::badbit);
    return h;
  }
  bool SetBufferSize(uint32_t size) {
    delete buffer_;
    buffer_ = new (std::nothrow) StreamBuffer(size);
    this->rdbuf(buffer_);
    if (!buffer_) this->setstate(std::ios_base::badbit);
    return buffer_ != nullptr;
  }
  bool is_open() const { return buffer_ && buffer_->IsOpen(); }
  // Closes the file; false when pending output could not be sent.
  bool close() {
    bool ok = true;
    if (buffer_) {
      ok = buffer_->Close();
      if (buffer_->HadDiskFull()) diskFull_ = true;
      delete buffer_;
      buffer_ = nullptr;
      this->rdbuf(nullptr);
      this->setstate(std::ios_base::badbit);
    }
    return ok;
  }
  StreamBuffer* GetBuffer() { return buffer_; }
  // True once a write failed because the volume was full (also after close).
  bool HadDiskFull() const { return diskFull_ || (buffer_ && buffer_->HadDiskFull()); }

 private:
  StreamBuffer* buffer_ = nullptr;
  bool diskFull_ = false;
};

typedef FileStream<std::istream> ifstream;
typedef FileStream<std::ostream> ofstream;
typedef FileStream<std::iostream> fstream;

// A read-once buffer over byte vectors (output writes into the existing bytes
// of the output vector only). It cannot seek.
class MemoryStreamBuffer : public std::streambuf {
 public:
  MemoryStreamBuffer(const std::vector<uint8_t>* input, std::vector<uint8_t>* output);

 protected:
  int_type overflow(int_type c) override;
};

class InputMemoryStream : public std::istream {
 public:
  explicit InputMemoryStream(const std::vector<uint8_t>& bytes);
  ~InputMemoryStream() override;

 private:
  MemoryStreamBuffer* buffer_;
};

}  // namespace fileutil
