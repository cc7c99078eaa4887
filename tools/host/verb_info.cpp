// Verb "info": asks the plug-in info object for its items, as the file-IO
// manager does when it discovers a plug-in module.
#include <cstdio>
#include <string>
#include <vector>

#include "host_args.h"
#include "host_fault.h"
#include "host_output.h"
#include "host_verbs.h"
#include "kvfileio.h"
#include "toolstatus.h"

// Prints the info object's item count, then one line per item. Returns 0, or kFailed when the
// object cannot be made, initialized or counted, or when any one item fails; the items after a
// failed one are still printed.
int RunInfoVerb(PluginModule& plugin, int argc, wchar_t** argv) {
  std::vector<std::wstring> none;
  // No options are declared, and the value check accepts every value.
  if (!ParseVerbArguments("info", argc, argv, {}, 0, [](size_t, const std::wstring&) { return true; }, &none))
    return toolstatus::kUsage;
  IKvUnsharedFIOPluginInfo* info = nullptr;
  HRESULT hr = plugin.Create(CLSID_KvUnsharedFIOPluginInfo, IID_IKvUnsharedFIOPluginInfo, reinterpret_cast<void**>(&info));
  if (FAILED(hr) || !info) {
    ReportFault(plugin, "info", "creating the plug-in info object failed", FAILED(hr) ? hr : E_FAIL, std::string());
    return toolstatus::kFailed;
  }
  int status = 0;
  UINT count = 0;
  // GetItemCount is asked only after Initialize succeeds. A failure of either one skips the whole
  // listing.
  hr = info->Initialize(0, 0, 0);
  if (SUCCEEDED(hr)) hr = info->GetItemCount(&count);
  if (FAILED(hr)) {
    ReportFault(plugin, "info", "the plug-in info object gave no items", hr, std::string());
    status = toolstatus::kFailed;
  } else {
    std::printf("items %u\n", count);
    for (UINT i = 0; i < count; ++i) {
      GUID id = {};
      wchar_t name[MAX_PATH] = {};
      DWORD v[8] = {};
      // Each item fills eight DWORD fields, printed in hex; the first three are printed as access,
      // type and level.
      hr = info->GetItem(static_cast<int>(i), &id, name, MAX_PATH, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6],
                         &v[7]);
      if (FAILED(hr)) {
        ReportFault(plugin, "info", "the plug-in info object gave no item " + std::to_string(i), hr, std::string());
        status = toolstatus::kFailed;
        continue;
      }
      std::printf("item %u %s \"%s\" access=%s type=%s level=%s v4=%s v5=%s v6=%s zero=%s last=%s\n", i,
                  FormatGuid(id).c_str(), ToUtf8(name).c_str(), FormatHex(v[0]).c_str(), FormatHex(v[1]).c_str(),
                  FormatHex(v[2]).c_str(), FormatHex(v[3]).c_str(), FormatHex(v[4]).c_str(), FormatHex(v[5]).c_str(),
                  FormatHex(v[6]).c_str(), FormatHex(v[7]).c_str());
    }
  }
  // Reached on every path once the object exists, whatever status the items left.
  info->Release();
  return status;
}
