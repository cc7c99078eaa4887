// Verb "tag": writes summary fields into an existing file through the
// plug-in's render file, as a host does when the user edits a finished file's
// tags: a render file on the path, the fields as the host's metadata, then
// WriteMetadata without a render.
//
//   tag IN --tag KEY=VALUE...
#include <cstdio>
#include <cwchar>
#include <string>

#include "host_meta.h"
#include "host_output.h"
#include "host_verbs.h"
#include "kvfileio.h"

int RunTagVerb(PluginModule& plugin, int argc, wchar_t** argv) {
  std::wstring path;
  SummaryFields tags;
  for (int i = 0; i < argc; ++i) {
    if (std::wcscmp(argv[i], L"--tag") == 0 && i + 1 < argc) {
      if (!AddTagArgument("tag", argv[++i], tags)) return 2;
    } else if (argv[i][0] == L'-' || !path.empty()) {
      std::fprintf(stderr, "host: tag: unexpected argument %s\n", ToUtf8(argv[i]).c_str());
      return 2;
    } else {
      path = argv[i];
    }
  }
  if (path.empty() || tags.empty()) {
    std::fprintf(stderr, "usage: host tag IN --tag KEY=VALUE...\n");
    return 2;
  }
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    std::fprintf(stderr, "host: tag: %s: no such file\n", ToUtf8(path).c_str());
    return 1;
  }
  GUID rendererId = {};
  HRESULT hr = FindRendererId(plugin, &rendererId);
  IKvRenderFileClass* cls = nullptr;
  if (SUCCEEDED(hr)) hr = plugin.Create(rendererId, IID_IKvRenderFileClass, reinterpret_cast<void**>(&cls));
  if (FAILED(hr) || !cls) {
    std::fprintf(stderr, "host: creating the render class failed: %s\n", FormatResult(hr).c_str());
    return 1;
  }
  IKvRenderFile* file = nullptr;
  hr = cls->CreateRenderFile(&file, path.c_str(), 0, nullptr, nullptr);
  if (SUCCEEDED(hr) && file) {
    const size_t count = tags.size();
    HostSummaryMeta* meta = new HostSummaryMeta(std::move(tags));
    hr = file->SetSourceMeta(meta);
    meta->Release();
    // The rate only scales markers, which these fields do not carry.
    if (SUCCEEDED(hr)) hr = file->WriteMetadata(0, 0);
    file->Release();
    if (SUCCEEDED(hr)) std::printf("wrote %u fields into %s\n", unsigned(count), ToUtf8(path).c_str());
  } else if (SUCCEEDED(hr)) {
    hr = E_FAIL;
  }
  cls->Release();
  // 0x8004E033: the file type is not supported (the writer refuses fragmented files).
  if (FAILED(hr)) {
    std::fprintf(stderr, "host: tag: writing into %s failed: %s%s\n", ToUtf8(path).c_str(), FormatResult(hr).c_str(),
                 hr == HRESULT(0x8004E033u) ? " (a fragmented file: tags are not written into it)" : "");
    return 1;
  }
  return 0;
}
