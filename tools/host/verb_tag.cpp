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
#include "toolfiles.h"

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
  const std::string unreadable = toolfiles::WhyUnreadable(path);
  if (!unreadable.empty()) {
    std::fprintf(stderr, "host: tag: %s: %s\n", ToUtf8(path).c_str(), unreadable.c_str());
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
    HostSummaryMeta* meta = new HostSummaryMeta(tags);
    hr = file->SetSourceMeta(meta);
    meta->Release();
    // The rate only scales markers, which these fields do not carry.
    if (SUCCEEDED(hr)) hr = file->WriteMetadata(0, 0);
    file->Release();
    if (SUCCEEDED(hr)) {
      std::printf("wrote %u fields into %s\n", unsigned(count), ToUtf8(path).c_str());
      // A format keeps only the fields it has a place for (a .mp4 or .3gp file
      // none for a comment or keywords): the fields the file gives no value
      // back for are named.
      SummaryFields back;
      std::string missing;
      if (SUCCEEDED(ReadSummaryFields(plugin, path.c_str(), back)))
        for (const auto& tag : tags) {
          bool found = false;
          for (const auto& field : back) found = found || (field.first == tag.first && !field.second.empty());
          if (!found) missing += (missing.empty() ? "" : ", ") + SummaryKeyName(tag.first);
        }
      if (!missing.empty()) std::printf("the file's format cannot hold: %s\n", missing.c_str());
    }
  } else if (SUCCEEDED(hr)) {
    hr = E_FAIL;
  }
  cls->Release();
  // The cause: what the file is when it is no plain MP4 file (a text file
  // answers "out of memory" from the box reader); for an MP4 file the
  // refusals that leave it as it was (0x8004E033, a fragmented file;
  // 0x8004E00B, a box not read whole; 0x80070005, a read-only file), else the
  // result's text.
  if (FAILED(hr)) {
    const toolfiles::FileKind kind = toolfiles::Sniff(path);
    const std::string code = " (" + FormatResult(hr) + ")";
    std::string cause;
    if (kind == toolfiles::FileKind::kFragmented || hr == HRESULT(0x8004E033u))
      cause = "a fragmented MP4 file: tags are not written into it" + code;
    else if (kind != toolfiles::FileKind::kMp4)
      cause = toolfiles::WhyNotReadableMp4(path, "") + code;
    else if (hr == HRESULT(0x8004E00Bu))
      cause = "a damaged file: a box could not be read whole; tags are not written into it" + code;
    else if (hr == HRESULT(0x80070005u))
      cause = "a read-only file: tags are not written into it" + code;
    else
      cause = toolfiles::ResultText(hr);
    std::fprintf(stderr, "host: tag: writing into %s failed: %s\n", ToUtf8(path).c_str(), cause.c_str());
    return 1;
  }
  return 0;
}
