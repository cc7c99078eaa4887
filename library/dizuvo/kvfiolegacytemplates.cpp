// Legacy templates of a render class: the numbered template files beside the
// renderer's DLL (see KvFio_LoadRawLegacyTemplate). The DLL is found through
// the manager that registered the plug-in, so the loader lives with it.
#include <cstring>
#include <cwchar>

#include "kvfiomanager.h"
#include "kvtemplate_io.h"

namespace {

// Appends `text` to the path of `*length` characters in a MAX_PATH buffer;
// false when the result would not fit with its terminator.
bool AppendToPath(wchar_t* path, size_t* length, const wchar_t* text) {
  const size_t n = std::wcslen(text);
  if (*length + n >= MAX_PATH) return false;
  std::memcpy(path + *length, text, (n + 1) * sizeof(wchar_t));
  *length += n;
  return true;
}

// "<DLL folder>\Templates\<renderer id>\<index>.tpl" of the class.
bool LegacyTemplatePath(IKvRenderFileClass* renderClass, long index, wchar_t* path) {
  GUID renderer = {};
  wchar_t id[40];
  wchar_t number[24];
  if (FAILED(KvFio_GetRendererModulePath(renderClass, path, MAX_PATH)) ||
      FAILED(renderClass->GetRendererGuid(&renderer)) || !StringFromGUID2(renderer, id, 40))
    return false;
  const wchar_t* slash = std::wcsrchr(path, L'\\');
  if (!slash) return false;
  size_t length = static_cast<size_t>(slash - path) + 1;
  path[length] = 0;
  _snwprintf(number, 24, L"%ld.tpl", index);
  number[23] = 0;
  return AppendToPath(path, &length, L"Templates\\") && AppendToPath(path, &length, id) &&
         AppendToPath(path, &length, L"\\") && AppendToPath(path, &length, number);
}

}  // namespace

HRESULT KVAPI KvFio_LoadRawLegacyTemplate(IKvRenderFileClass* renderClass, long index, tagKVTEMPLATExV2** out) {
  if (!out) return E_INVALIDARG;
  *out = nullptr;
  if (!renderClass || index < 0) return E_INVALIDARG;
  wchar_t path[MAX_PATH];
  if (!LegacyTemplatePath(renderClass, index, path)) return E_UNEXPECTED;
  return KvFio_LoadRawUserTemplate(renderClass, path, out);
}
