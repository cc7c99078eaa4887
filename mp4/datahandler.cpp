// Data handlers.
#include "datahandler.h"

#include <new>

namespace fileutil {

// Skips are split into steps no larger than this, so each step fits a signed 32-bit offset or
// count. For example, a skip of 5,000,000,000 bytes goes as 2,147,483,647 twice, then 705,032,706.
static const uint64_t kSkipStep = 0x7FFFFFFF;

// Seeks forward from the current position one step at a time. It answers false at the first failed
// seek, and the steps already taken stay taken.
static bool SeekForward(std::istream& in, uint64_t count) {
  while (count > 0) {
    uint64_t step = count > kSkipStep ? kSkipStep : count;
    in.seekg(std::streamoff(step), std::ios_base::cur);
    if (in.fail()) return false;
    count -= step;
  }
  return true;
}

// Measures by seeking to the end, then always returns to offset 0, whatever the position was
// before. The clears let a stream already in a failed state be measured, and keep a failed measure
// from sticking. A negative tellg (an unseekable stream) gives UINT64_MAX and false.
static bool SeekableSize(std::istream& in, uint64_t& size) {
  in.clear();
  in.seekg(0, std::ios_base::end);
  std::streamoff end = std::streamoff(in.tellg());
  in.seekg(0, std::ios_base::beg);
  in.clear();
  if (end < 0) {
    size = UINT64_MAX;
    return false;
  }
  size = uint64_t(end);
  return true;
}

FileHandler::FileHandler(const wchar_t* path) {
  stream_.open(path, 4096, kGenericRead, kReadSharing, nullptr, kOpenExisting, kFlagsSequentialScan, nullptr);
}

void FileHandler::Read(char* buffer, int count) { stream_.read(buffer, count); }
bool FileHandler::Skip(uint64_t count) { return SeekForward(stream_, count); }
// A file that did not open reports size 0 as a success, not a failure.
bool FileHandler::GetSize(uint64_t& size) {
  if (!stream_.is_open()) {
    size = 0;
    return true;
  }
  return SeekableSize(stream_, size);
}

void FileStreamHandler::Read(char* buffer, int count) { in_->read(buffer, count); }
bool FileStreamHandler::Skip(uint64_t count) { return SeekForward(*in_, count); }
bool FileStreamHandler::GetSize(uint64_t& size) { return SeekableSize(*in_, size); }

void StreamHandler::Read(char* buffer, int count) { in_->read(buffer, count); }
// Skips by reading and discarding, with no seek. A step that yields fewer bytes than asked means
// the stream ended, and gives false.
bool StreamHandler::Skip(uint64_t count) {
  while (count > 0) {
    uint64_t step = count > kSkipStep ? kSkipStep : count;
    in_->ignore(std::streamsize(step));
    if (uint64_t(in_->gcount()) < step) return false;
    count -= step;
  }
  return true;
}
// The size is never known here: UINT64_MAX and false, as SeekableSize answers for an unseekable
// stream.
bool StreamHandler::GetSize(uint64_t& size) {
  size = UINT64_MAX;
  return false;
}

// Each factory answers null when allocation fails; the caller owns the handler it gets.
DataHandler* CreateFileHandler(const wchar_t* path) { return new (std::nothrow) FileHandler(path); }
DataHandler* CreateFileStreamHandler(std::istream& in) { return new (std::nothrow) FileStreamHandler(in); }
DataHandler* CreateStreamHandler(std::istream& in) { return new (std::nothrow) StreamHandler(in); }

}  // namespace fileutil
