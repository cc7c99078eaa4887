// The tags of a tree as every road reads them.
#include "metatags.h"

#include "meta3gpp.h"
#include "metaid3.h"
#include "metaitunes.h"
#include "metaquicktime.h"
#include "metautil.h"
#include "summaryids.h"

namespace fileutil {

// Each reader keeps a value an earlier one stored, so this call order decides which place wins
// when a field is held in several.
void GetTreeTags(MetaDataSet& set, BoxList& boxes) {
  Get3gppMetaData(set, boxes).Apply();
  GetId3v2MetaData(set, boxes).Apply();
  GetiTunesMetaData(set, boxes).Apply();
  GetQuickTimeMetaData(set, boxes).Apply();
}

std::wstring FieldsReadOtherwise(const MetaDataSet& written, const MetaDataSet& before, BoxList& boxes) {
  MetaDataSet back;
  // The tree is read into a fresh set, so the check sees only what the file now gives.
  GetTreeTags(back, boxes);
  std::wstring named;
  for (const auto& text : written.Texts()) {
    const std::wstring got = back.GetSummaryText(text.first);
    if (got.empty() || got == text.second) continue;
    if (!text.second.empty() && got != before.GetSummaryText(text.first)) continue;
    // Written "3/12" and read-back "3" both parse to 3, so they count as equal.
    if (text.first == kSummaryTrack && !text.second.empty() &&
        ParseLeadingNumber(got, 0xFFFF) == ParseLeadingNumber(text.second, 0xFFFF))
      continue;
    if (!named.empty()) named += L", ";
    // The four bytes of the id, lowest first, become the four letters of the name.
    for (int i = 0; i < 4; ++i) named += wchar_t((text.first >> (8 * i)) & 0xFF);
    named += L" (\"" + got + L"\")";
  }
  return named;
}

}  // namespace fileutil
