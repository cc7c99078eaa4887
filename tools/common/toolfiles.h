// What the command-line tools (aacenc, aacdec, mp4dump) and the stand-in host
// share about the files named on their command lines:
// - whether an output names the input file itself (by the file's identity:
//   hard and symbolic links, "./" and, on Windows, another case of the name
//   reach the same file), checked before anything is opened for writing;
// - "-" for standard output (and standard input where a tool streams);
// - the cause, in words, of a file that cannot be read or written;
// - the numbers given as option values.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "besidefile.h"
#include "kvportable.h"

namespace toolfiles {

// The text as UTF-8, for messages.
std::string Utf8(const std::wstring& text);

// True for "-", the name of the standard streams.
inline bool IsStandardStream(const std::wstring& path) { return path == L"-"; }

// True for "--help" and "-h".
inline bool IsHelp(const std::wstring& arg) { return arg == L"--help" || arg == L"-h"; }

// True when both paths reach one existing file. A path that does not exist
// (an output yet to be made) is never the same file.
bool SameFile(const std::wstring& a, const std::wstring& b);

// The refusal of an output that is the input file: "TOOL: OUT is the input
// file (IN, by another name): writing it would destroy the input; name another
// output" on stderr. True when refused.
bool RefuseOutputOverInput(const char* tool, const std::wstring& in, const std::wstring& out);

// The refusal of "-" as an MP4 output (an MP4 file cannot be streamed: its
// tables follow the samples), with the reason on stderr. True when refused.
bool RefuseStreamedMp4(const char* tool, const std::wstring& out);

// What a name on the command line holds, asked without opening it for
// reading or writing (a named pipe opened and closed would end its reader's
// stream, or wait for a writer): a regular file, nothing yet, a folder, a
// pipe (named, or one of the shell's "<(...)"), a device (the null device
// told apart), or "-".
enum class NameKind { kStandard, kNothing, kFile, kFolder, kPipe, kDevice, kNullDevice };
NameKind KindOf(const std::wstring& path);

// How a tool writes its output: kStreamed from its start to its end (a WAV),
// which any pipe or device takes as standard output ("-") does;
// kStreamedNamed likewise, into a named output only ("-" is not this output:
// aacenc's ADTS stream, which its name's .aac chooses); kSeeking with steps
// back into what it wrote (an MP4 file), which only a file takes.
enum class Written { kSeeking, kStreamed, kStreamedNamed };

// The refusals of an output before anything is written: the input file
// (RefuseOutputOverInput); the null device, for every tool ("the null device
// keeps nothing; name a file", and "or - for standard output" where "-" is
// taken: kStreamed); a pipe or a device for a kSeeking output ("a named pipe,
// not a file: an MP4 file is written by seeking in it"); or a path no file can
// be made at, or an existing file there that cannot be replaced ("TOOL: cannot
// write OUT: CAUSE", WhyUnwritable's cause). "-",
// and a pipe or device for a streamed output, pass untouched. True when
// refused.
bool RefuseOutput(const char* tool, const std::wstring& in, const std::wstring& out,
                  Written written = Written::kSeeking);

// Why an input cannot be read by seeking in it: a pipe (named, or "<(...)"), a
// device, or a file whose size the system gives as 0 while it holds bytes (a
// file of /proc): "a pipe, not a file: the input is read by seeking in it,
// which a pipe or a device cannot do; save it to a file first"; empty for a
// file, "-" and a name that holds nothing. The one answer of every tool and
// verb to such an input (WhyUnreadable gives it too).
std::string WhyUnseekable(const std::wstring& path);

// The refusal of an input that is no file: every tool reads its input by
// seeking in it, as it refuses "-". "TOOL: IN: " and WhyUnseekable's words on
// stderr; true when refused.
bool RefuseUnseekableInput(const char* tool, const std::wstring& in);

// The Windows device a path names, in capitals ("AUX" for "aux.m4a",
// "dir/Aux.tar.gz", "AUX:" or "C:aux"): CON, PRN, AUX, NUL, CONIN$, CONOUT$,
// COM1 to COM9 and LPT1 to LPT9 as the last part of a path (or after the
// drive of "C:NUL"), in any case, with any extension or none, and with what
// the system drops after them: spaces, dots, a colon and anything after it
// ("NUL:", "NUL: ", "NUL:.wav", "NUL ."); empty for every other path, and
// natively, where these are names like any other. On Windows opening such a
// name opens the device (writing to NUL discards, reading AUX waits), so the
// tools refuse it as a file before anything is opened or made: this is the
// one test of such names, which KindOf, WhyUnreadable, WhyUnwritable (and so
// RefuseOutput and RefuseUnseekableInput) all ask.
std::wstring DeviceName(const std::wstring& path);

// Why `path` cannot be opened for reading: a device name (DeviceName: "names
// the Windows device AUX, not a file (...)"), a part longer than a file name
// ("the name is too long: ..."), a pipe, a device or a file of no size
// (WhyUnseekable's words), "does not exist", "its folder does not
// exist", "is a folder", "access denied", "the path is too long", ...; empty
// when it can. Opened in the long form past 260 characters on Windows.
std::string WhyUnreadable(const std::wstring& path);

// Why a file at `path` cannot be written: a device name or a part longer
// than a file name (as WhyUnreadable says), "its folder does not exist", "is a
// folder", then the file layer's one answer for a new file there or a file
// replacing the one there, in its words (fileutil::RefuseWrite, which every
// writer of the project asks, whoever runs the tool: "access denied: a
// read-only file", "its folder is read-only: ...", "the volume is
// read-only"), "access denied" (a folder closed to writing otherwise), ...;
// empty when it can. Past the read-only mark, an existing file is opened
// for writing and closed again, unchanged; where none exists, nothing is
// made under the name (a kill would leave an empty file there): on Windows a
// file the system deletes as its handle closes, natively a file without a
// name in its folder (or the folder's permissions where the volume makes no
// such file), so that the system itself answers.
std::string WhyUnwritable(const std::wstring& path);

// "the disk is full": the words every tool gives for a full disk (WhyUnwritable,
// WriteErrorText and ResultText give them too).
const char* DiskFullText();

// The cause of a failed write from the system's error number (errno right
// after a failed fwrite, fflush or fclose): DiskFullText, "access denied", "the stream was closed (its
// reader ended)", ...; "not all of it reached the file" for another or no
// number.
std::string WriteErrorText(int error);

// A file output of one run, written so that what the name held before is
// never lost: a file (or a new name) is written into a file of its own beside
// it (fileutil::FileBeside), which takes its place only once complete, so a
// failed or killed run leaves the name as it was; a pipe or a device
// (Streamed) is written directly, from its start to its end.
class OutputFile {
 public:
  explicit OutputFile(const std::wstring& path);
  ~OutputFile();  // closes a file Open left open; an unplaced file beside is removed
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // True for a pipe or a device: written directly, with no step back.
  bool Streamed() const { return streamed_; }
  // Makes the file beside for a writer with its own file layer (the MP4
  // writers), which writes WritePath and then calls Place. False, with its
  // cause kept, when it cannot be made.
  bool Create();
  const std::wstring& WritePath() const { return beside_.Path(); }
  // The output opened for writing from its start: the file beside (made by
  // Create) or the pipe or device itself; null, with the cause kept, when it
  // cannot be opened.
  FILE* Open();
  // Closes Open's file, its bytes flushed, and places it (Place); false, its
  // cause kept, when not every byte reached it or it could not be placed.
  bool Close();
  // Puts the complete file beside in the name's place; false, its cause
  // kept, when it could not be (the name then holds what it held).
  bool Place();
  // Keeps errno as the cause of a failed write (the first failure's); to be
  // called right after the call that failed.
  void Failed();
  // The words for the kept cause (WriteErrorText, or the placing's own).
  std::string FailureText() const;
  // After a failed write: the file beside is removed and the name left as it
  // was. Gives `why` followed by what the name holds: "the unfinished file
  // was removed" where it held nothing, "OUT was there before this run: it is
  // kept as it was", "OUT is not a file (a device): it is left as it is", and
  // where a placing could not put the earlier bytes back, the record that
  // holds them.
  std::string Abandon(const std::string& why);

 private:
  std::wstring path_;
  fileutil::FileBeside beside_;
  NameKind kind_ = NameKind::kNothing;
  FILE* file_ = nullptr;
  bool streamed_ = false, existed_ = false, made_ = false, failed_ = false;
  int error_ = 0;
  std::string placeWhy_;  // why the placing failed, in words
  std::wstring kept_;     // the record holding the earlier bytes after a failed placing
};

// Why a file at `path` could not be created, after the attempt failed:
// WhyUnwritable's cause, else "cannot be created".
std::string WhyNotCreated(const std::wstring& path);

// Reads an option's value as a whole number from `min` to `max`: decimal
// digits, a '-' before them for a negative number, nothing else. Empty when
// taken (*value set); else the refusal naming the option and the value: "OPT
// VALUE: not a whole number", or for a number out of range "OPT VALUE: RANGE"
// (`range`, e.g. "presets are numbered 0 to 14"; when null, "not from MIN to
// MAX", or "MIN or more" for a `max` of kNoLimit). An empty value shows as "".
const long long kNoLimit = 0x7FFFFFFFFFFFFFFFll;
std::string ParseOptionNumber(const std::wstring& option, const std::wstring& text, long long min, long long max,
                              long long* value, const char* range = nullptr);

// The cause of a failed result: a Win32 error carried in a result (not
// found, folder missing, access denied, disk full...) or one of the
// library's own codes; the hexadecimal code otherwise.
std::string ResultText(HRESULT hr);

// What a file holds, told by its first boxes or chunks: used to say why a
// reader refused it.
enum class FileKind {
  kUnreadable,  // cannot be opened (WhyUnreadable says why)
  kEmpty,
  kWav,         // RIFF WAVE
  kMp4,         // MP4 boxes, samples in the track's tables
  kFragmented,  // MP4 boxes with movie fragments ('moof')
  kAdts,        // a bare AAC stream with ADTS headers
  kOther,       // none of these (text, another format)
};
FileKind Sniff(const std::wstring& path);

// Why a reader of MP4 files refused `path`, from what the file holds: "does
// not exist", "not an MP4 file (a WAV file)", "a fragmented MP4 file...",
// ... `mp4Cause` is the text for a plain MP4 file that was still refused
// (e.g. "no AAC track").
std::string WhyNotReadableMp4(const std::wstring& path, const char* mp4Cause);

// Standard output and input switched to binary (no line-end translation on
// Windows), for a WAV streamed through "-"; a list's next run finds them as
// the list began (toolruns::RunList).
FILE* BinaryStdout();
FILE* BinaryStdin();

// The runs of a list file that a tool does in one process (toolruns.h:
// `aacenc --each`, `aacdec --each`, `host --commands`): one a line, UTF-8, a
// run's arguments separated by tabs, a line's carriage return dropped, empty
// lines skipped. False when the file cannot be read.
bool ReadRunList(const std::wstring& path, std::vector<std::vector<std::wstring>>& runs);

}  // namespace toolfiles
