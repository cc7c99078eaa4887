// The exit statuses of every command-line tool (aacenc, aacdec, mp4dump) and
// of every verb of the stand-in host: one status per cause, so that a script
// around the tools tells a command line that asks nothing the tool does from
// an input it cannot use, a damaged or cut input, and an output it could not
// write, by the status alone. The README's table lists them; the cross-tool
// test runs each cause through every tool and verb and compares it with that
// table.
#pragma once

#include "kvresult.h"

namespace toolstatus {

enum Status : int {
  // Done: every step succeeded (a --help included).
  kDone = 0,
  // The command line: an unknown option, a file too few or too many, a value
  // that means nothing or none where one is needed, options that exclude each
  // other, "-" where no stream is read. Nothing was read or written.
  kUsage = 1,
  // The input cannot be used: missing, unreadable, a folder, not the kind of
  // file the tool reads (text, a WAV as MP4, ADTS, fragmented, no AAC track,
  // a WAV format not taken), or settings the encoder or renderer refuses for
  // it. Nothing was written.
  kBadInput = 2,
  // The input is damaged or cut short (an MP4 file's data or boxes ending
  // early, a unit the decoder refuses, a WAV whose data chunk runs past the
  // end of the file): the output, where there is one, holds what came before
  // the damage, and says so.
  kDamagedInput = 3,
  // The output cannot be written: the input file itself, its folder missing or
  // read-only, a folder, a read-only file, a write that failed part-way (a
  // full disk). A file this run made is removed; the message says what
  // became of the output.
  kBadOutput = 4,
  // The tool's own work failed: the plug-in could not be loaded or failed a
  // call for no cause above, the encoder failed, out of memory.
  kFailed = 5,
};

// The status of a failed read of an input file through the container library
// or the plug-in's reader: a cut file (the reader's short read) or damaged
// data is kDamagedInput, every other refusal kBadInput.
inline Status OfInputResult(HRESULT hr) {
  if (hr == KV_E_READ || hr == KV_E_CORRUPT) return kDamagedInput;
  if (hr == E_OUTOFMEMORY) return kFailed;
  return kBadInput;
}

// The status of a failed write (a render, a tag rewrite): a refusal of the
// input's data (cut, damaged, a format the writer does not take, a source it
// refuses) is the input's; a file that cannot be made, opened for writing or
// written is the output's; anything else is the tool's failure.
inline Status OfWriteResult(HRESULT hr) {
  if (hr == KV_E_READ || hr == KV_E_CORRUPT) return kDamagedInput;
  if (hr == KV_E_UNSUPPORTEDFILE || hr == KV_E_UNSUPPORTEDMEDIA || hr == KV_E_FILETYPENOTSUPPORTED ||
      hr == KV_E_READERREFUSED || hr == KV_E_NORIFF || hr == KV_E_BADLENGTH || hr == KV_E_ZEROLENGTH)
    return kBadInput;
  if (hr == KV_E_DISKFULL || hr == KV_E_CREATE || hr == KV_E_WRITE || hr == KV_E_OPEN || hr == E_ACCESSDENIED ||
      hr == KV_E_SHARINGVIOLATION || hr == KV_E_FILEEXISTS || hr == KV_E_BADFILENAME || hr == KV_E_FILENAMETOOLONG)
    return kBadOutput;
  // The system's own answers about a file, carried in a result.
  if ((static_cast<unsigned long>(hr) & 0xFFFF0000ul) == 0x80070000ul) {
    switch (static_cast<unsigned long>(hr) & 0xFFFFul) {
      case 3:    // the path's folder does not exist
      case 19:   // a write-protected volume
      case 32:   // in use by another program
      case 33:
      case 39:   // the disk is full
      case 112:
      case 80:   // the name is taken
      case 183:
      case 123:  // not a valid name
      case 267:  // a folder
        return kBadOutput;
      default:
        break;
    }
  }
  return kFailed;
}

}  // namespace toolstatus
