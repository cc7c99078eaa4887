#include "host_reader.h"

#include "host_fault.h"
#include "host_output.h"
#include "toolfiles.h"
#include "toolstatus.h"

std::string ReaderFault(PluginModule& plugin, const std::wstring& path, HRESULT hr) {
  // The faults the reader names itself (fileutil::JudgeTrackFile, the words
  // the tools and the tag write give too): a file cut short (0x8004E008), a
  // damaged structure (0x8004E00B), a fragmented file (0x8004E033), no AAC
  // track or an object type the decoder does not take (0x8004E000). A file
  // that is no MP4 file is named by what it is.
  if (hr == HRESULT(0x8004E008u) || hr == HRESULT(0x8004E00Bu) || hr == HRESULT(0x8004E033u) ||
      hr == HRESULT(0x8004E000u)) {
    const std::string details = DetailsCause(plugin);
    if (!details.empty()) return details;
  }
  // A path the plug-in's reader takes no copy of: its interface holds paths
  // of fewer than 260 characters.
  if (hr == HRESULT(0x800700CEu))
    return "the path is too long for the plug-in's reader (" + std::to_string(path.size()) +
           " characters; it takes fewer than 260)";
  return toolfiles::WhyNotReadableMp4(path, "no AAC track the reader reads");
}

int OpenReader(PluginModule& plugin, const char* verb, const std::wstring& path, FILE* identify,
               OpenedReader* opened) {
  *opened = OpenedReader();
  const std::string name = ToUtf8(path);
  // The reader would open a missing file without complaint: what cannot be
  // read is named before the plug-in is asked.
  const std::string unreadable = toolfiles::WhyUnreadable(path);
  if (!unreadable.empty()) {
    std::fprintf(stderr, "host: %s: %s: %s\n", verb, name.c_str(), unreadable.c_str());
    return toolstatus::kBadInput;
  }
  HRESULT hr = plugin.Create(CLSID_NULL, IID_IKvReadFileClass, reinterpret_cast<void**>(&opened->cls));
  if (FAILED(hr) || !opened->cls) {
    ReportFault(plugin, verb, "creating the reader class failed", hr, std::string());
    opened->cls = nullptr;
    return toolstatus::kFailed;
  }
  hr = opened->cls->IsFileSupported(path.c_str());
  if (identify) std::fprintf(identify, "identify %s\n", FormatResult(hr).c_str());
  hr = opened->cls->OpenReadFile(&opened->file, INVALID_HANDLE_VALUE, GetCurrentProcessId(), path.c_str(), TRUE);
  // The reader judges the file's structure as its audio stream first tells
  // its format (its length here).
  IKvReadStream* stream = nullptr;
  if (SUCCEEDED(hr) && opened->file) hr = opened->file->GetStreamByType(&stream, 1, 0, 0, 0);
  if (SUCCEEDED(hr) && stream)
    hr = stream->QueryInterface(IID_IKvReadAudioStream, reinterpret_cast<void**>(&opened->audio));
  if (stream) stream->Release();
  LONGLONG frames = 0;
  if (SUCCEEDED(hr) && opened->audio) hr = opened->audio->GetSampleCount(&frames);
  if (FAILED(hr) || !opened->file || !opened->audio) {
    ReportFault(plugin, verb, name, FAILED(hr) ? hr : E_FAIL, ReaderFault(plugin, path, FAILED(hr) ? hr : E_FAIL));
    opened->Release();
    return toolstatus::OfInputResult(FAILED(hr) ? hr : E_FAIL);
  }
  return 0;
}

void OpenedReader::Release() {
  if (audio) audio->Release();
  if (file) file->Release();
  if (cls) cls->Release();
  *this = OpenedReader();
}
