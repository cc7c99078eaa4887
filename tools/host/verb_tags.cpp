// Verb "tags": opens a file through the reader and prints what its
// read-metadata object answers: the summary fields, the markers (times in
// seconds) and the project-link fields the file carries.
//
//   tags IN
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "host_args.h"
#include "host_fault.h"
#include "host_meta.h"
#include "host_output.h"
#include "host_reader.h"
#include "host_verbs.h"
#include "kvfileio.h"
#include "toolfiles.h"
#include "toolruns.h"
#include "toolstatus.h"

namespace {

typedef HRESULT (STDMETHODCALLTYPE IKvReadProjectLinkMeta::*FieldGetter)(IStream**);

const struct {
  const char* name;
  FieldGetter get;
  bool guid;
} kLinkFields[] = {
    {"project path", &IKvReadProjectLinkMeta::GetProjectPath, false},
    {"command line", &IKvReadProjectLinkMeta::GetCommandLine, false},
    {"renderer", &IKvReadProjectLinkMeta::GetRendererGuid, true},
    {"template name", &IKvReadProjectLinkMeta::GetTemplateName, false},
    {"template data", &IKvReadProjectLinkMeta::GetTemplateData, false},
    {"application template data", &IKvReadProjectLinkMeta::GetAppTemplateData, false},
    {"project data", &IKvReadProjectLinkMeta::GetProjectData, false},
    {"creator application", &IKvReadProjectLinkMeta::GetCreatorAppInfo, false},
    {"creator window class", &IKvReadProjectLinkMeta::GetCreatorAppWindowClassName, false},
};

// A field's bytes: a GUID field as its GUID, else the text they hold (UTF-16
// of printable characters, an even size), else their size and first bytes in
// hexadecimal.
std::string DescribeField(const std::vector<BYTE>& bytes, bool guid) {
  if (guid && bytes.size() == 16) {
    GUID id;
    std::memcpy(&id, bytes.data(), 16);
    return FormatGuid(id);
  }
  std::wstring text;
  bool isText = bytes.size() % 2 == 0 && !bytes.empty();
  for (size_t i = 0; isText && i + 1 < bytes.size(); i += 2) {
    const wchar_t c = wchar_t(bytes[i] | bytes[i + 1] << 8);
    if (c == 0 && i + 2 == bytes.size()) break;
    if (c < 0x20 && c != L'\t') isText = false;
    text.push_back(c);
  }
  if (isText) return "\"" + ToUtf8(text) + "\"";
  std::string out = std::to_string(bytes.size()) + " bytes";
  char hex[4];
  for (size_t i = 0; i < bytes.size() && i < 16; ++i) {
    std::snprintf(hex, sizeof hex, " %02x", bytes[i]);
    out += hex;
  }
  return out + (bytes.size() > 16 ? " ..." : "");
}

// The summary fields the metadata object answers: S_OK with them, S_FALSE
// when it has no summary stream (0x8004E00A, or none handed out), else the
// failure to get the stream (E_FAIL when its bytes cannot be read or parsed).
HRESULT SummaryOf(IKvReadMeta* meta, SummaryFields& fields) {
  fields.clear();
  IStream* stream = nullptr;
  const HRESULT hr = meta->GetSummaryStream(&stream);
  if (hr == HRESULT(0x8004E00Au) || (SUCCEEDED(hr) && !stream)) return S_FALSE;
  if (FAILED(hr)) return hr;
  std::vector<BYTE> bytes;
  const bool ok = ReadWholeStream(stream, bytes) && ParseSummaryStream(bytes, fields);
  stream->Release();
  return ok ? S_OK : E_FAIL;
}

int PrintSummary(PluginModule& plugin, const std::string& name, IKvReadMeta* meta) {
  SummaryFields fields;
  const HRESULT hr = SummaryOf(meta, fields);
  if (hr == S_FALSE) {
    std::printf("summary: none\n");
    return 0;
  }
  if (FAILED(hr)) {
    ReportFault(plugin, "tags", name, hr, "the summary stream could not be read");
    return toolstatus::kDamagedInput;
  }
  std::printf("summary: %u fields\n", unsigned(fields.size()));
  for (const auto& f : fields) std::printf("  %s: %s\n", SummaryKeyName(f.first).c_str(), ToUtf8(f.second).c_str());
  return 0;
}

int PrintMarkers(PluginModule& plugin, const std::string& name, IKvReadMeta* meta) {
  IStream* stream = nullptr;
  HRESULT hr = meta->GetMarkers(&stream);
  if (hr == HRESULT(0x8004E00Au) || (SUCCEEDED(hr) && !stream)) {
    std::printf("markers: none\n");
    return 0;
  }
  std::vector<BYTE> bytes;
  std::vector<LegacyMarker> markers;
  const bool ok = SUCCEEDED(hr) && ReadWholeStream(stream, bytes) && ParseLegacyMarkers(bytes, markers);
  if (stream) stream->Release();
  if (!ok) {
    ReportFault(plugin, "tags", name, hr, "the marker stream could not be read");
    return toolstatus::kDamagedInput;
  }
  std::printf("markers: %u\n", unsigned(markers.size()));
  for (const LegacyMarker& m : markers) {
    std::printf("  at %.3f s", double(m.position) / 1e7);
    if (m.hasLength) std::printf(", %.3f s long", double(m.length) / 1e7);
    std::printf(": %s\n", ToUtf8(m.name).c_str());
  }
  return 0;
}

void PrintProjectLink(IKvReadMeta* meta) {
  IKvReadProjectLinkMeta* link = nullptr;
  if (FAILED(meta->QueryInterface(IID_IKvReadProjectLinkMeta, reinterpret_cast<void**>(&link))) || !link) {
    std::printf("project link: none\n");
    return;
  }
  std::vector<std::string> lines;
  for (const auto& field : kLinkFields) {
    IStream* stream = nullptr;
    std::vector<BYTE> bytes;
    if ((link->*field.get)(&stream) == S_OK && stream && ReadWholeStream(stream, bytes) && !bytes.empty())
      lines.push_back(std::string(field.name) + ": " + DescribeField(bytes, field.guid));
    if (stream) stream->Release();
  }
  link->Release();
  if (lines.empty()) {
    std::printf("project link: none\n");
    return;
  }
  std::printf("project link: %u fields\n", unsigned(lines.size()));
  for (const std::string& line : lines) std::printf("  %s\n", line.c_str());
}

}  // namespace

HRESULT ReadSummaryFields(PluginModule& plugin, const wchar_t* path, SummaryFields& fields) {
  fields.clear();
  IKvReadFileClass* cls = nullptr;
  HRESULT hr = plugin.Create(CLSID_NULL, IID_IKvReadFileClass, reinterpret_cast<void**>(&cls));
  if (FAILED(hr) || !cls) return FAILED(hr) ? hr : E_FAIL;
  IKvReadFile* file = nullptr;
  hr = cls->OpenReadFile(&file, INVALID_HANDLE_VALUE, GetCurrentProcessId(), path, TRUE);
  IKvReadMeta* meta = nullptr;
  if (SUCCEEDED(hr) && file) hr = file->GetReadMeta(&meta);
  if (SUCCEEDED(hr) && meta) hr = SummaryOf(meta, fields);  // S_FALSE: no summary, no fields
  if (meta) meta->Release();
  if (file) file->Release();
  cls->Release();
  return hr;
}

namespace {

// What the reader's metadata object answers for one file, refused as "read"
// refuses it: the same words and code for the same file.
int PrintTags(PluginModule& plugin, const std::wstring& file) {
  OpenedReader opened;
  if (const int refused = OpenReader(plugin, "tags", file, nullptr, &opened)) return refused;
  IKvReadMeta* meta = nullptr;
  HRESULT hr = opened.file->GetReadMeta(&meta);
  int status = toolstatus::kDone;
  if (FAILED(hr) || !meta) {
    ReportFault(plugin, "tags", ToUtf8(file), FAILED(hr) ? hr : E_FAIL, "the reader gave no metadata object");
    status = toolstatus::OfInputResult(FAILED(hr) ? hr : E_FAIL);
  } else {
    status = PrintSummary(plugin, ToUtf8(file), meta);
    if (const int markers = PrintMarkers(plugin, ToUtf8(file), meta)) status = markers;
    PrintProjectLink(meta);
    meta->Release();
  }
  opened.Release();
  return status;
}

}  // namespace

int RunTagsVerb(PluginModule& plugin, int argc, wchar_t** argv) {
  // One file, named: the reader opens a file by its name. With --each, every
  // file named, in turn, as a list of runs (toolruns.h: each between "== N:
  // IN" and "== N status S"), each as `tags IN` alone would. Tests read many
  // files with one process start.
  bool each = false;
  for (int i = 0; i < argc && std::wcscmp(argv[i], L"--") != 0; ++i) each = each || std::wcscmp(argv[i], L"--each") == 0;
  std::vector<std::wstring> files;
  if (!ParseVerbArguments("tags", argc, argv, {{L"--each", nullptr}}, each ? size_t(-1) : 1,
                          [](size_t, const std::wstring&) { return true; }, &files))
    return toolstatus::kUsage;
  for (const std::wstring& file : files) {
    if (toolfiles::IsStandardStream(file)) {
      std::fprintf(stderr, "host: tags: -: standard input is not read: the reader opens a file by its name\n");
      return toolstatus::kUsage;
    }
  }
  if (files.empty() || (files.size() != 1 && !each)) return VerbUsage("tags", "the file IN is needed", "IN");
  if (!each) return PrintTags(plugin, files[0]);
  if (toolruns::InList()) return VerbUsage("tags", "--each: a run of the list cannot hold a list", "IN");
  std::vector<std::vector<std::wstring>> runs;
  for (const std::wstring& file : files) runs.push_back({file});
  return toolruns::RunList(runs, [&plugin](const std::vector<std::wstring>& run) {
    plugin.ForgetErrorDetails();
    return PrintTags(plugin, run[0]);
  });
}
