// The one way the stand-in host's verbs open a file through the plug-in's
// reader, and the one wording and code of each fault that refuses it, so
// that "read" and "tags" say the same of the same file.
#pragma once

#include <cstdio>
#include <string>

#include "kvfileio.h"
#include "plugin_module.h"

// The cause of a failed reader call on `path` in words (ReportFault adds
// its code): the fault the plug-in's error handler names (a file cut short,
// a damaged box, no 'moov', no AAC track), a path too long for the reader,
// else what the file is when it is no MP4 file ("not an MP4 file"), else
// "no AAC track the reader reads".
std::string ReaderFault(PluginModule& plugin, const std::wstring& path, HRESULT hr);

// The reader's objects for an open file.
struct OpenedReader {
  IKvReadFileClass* cls = nullptr;
  IKvReadFile* file = nullptr;
  IKvReadAudioStream* audio = nullptr;  // its audio stream
  void Release();  // releases those held
};

// Opens `path` through the reader class for VERB, as far as its audio
// stream's length, where the reader judges the file's structure: a file that cannot
// be read (missing, a folder) is refused before the plug-in is asked; then
// IsFileSupported (its result printed as "identify CODE" on `identify`
// unless null), OpenReadFile and the audio stream. 0 with *opened set; else
// the exit status, after "host: VERB: PATH: CAUSE (CODE)" on standard error
// (ReportFault).
int OpenReader(PluginModule& plugin, const char* verb, const std::wstring& path, FILE* identify,
               OpenedReader* opened);
