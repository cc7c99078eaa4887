// 3GPP asset boxes: writer, remover and reader.
#include "meta3gpp.h"

#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include "boxtree.h"
#include "factories.h"
#include "metautil.h"
#include "preparewrite.h"
#include "summaryids.h"
#include "textencoding.h"

namespace fileutil {

uint16_t PackLanguageCode(const char letters[3]) {
  return uint16_t((((letters[0] - 0x60) & 31) << 10) | (((letters[1] - 0x60) & 31) << 5) | ((letters[2] - 0x60) & 31));
}

void UnpackLanguageCode(uint16_t code, char letters[3]) {
  letters[0] = char(((code >> 10) & 31) + 0x60);
  letters[1] = char(((code >> 5) & 31) + 0x60);
  letters[2] = char((code & 31) + 0x60);
}

MoovBox* FindMoov(BoxList& boxes) {
  MoovBox* moov = nullptr;
  for (IBox* box : boxes)
    if (MoovBox* m = dynamic_cast<MoovBox*>(box)) moov = m;
  return moov;
}

UdtaBox* FindMovieUdta(MoovBox& moov) {
  UdtaBox* udta = nullptr;
  for (IBox* box : moov.Children())
    if (UdtaBox* u = dynamic_cast<UdtaBox*>(box)) udta = u;
  return udta;
}

static bool IsAssetType(FourCC type) {
  static const uint32_t kTypes[] = {FCC("titl"), FCC("dscp"), FCC("cprt"), FCC("perf"),
                                    FCC("gnre"), FCC("albm"), FCC("yrrc")};
  for (uint32_t t : kTypes)
    if (type == FourCC(t)) return true;
  return false;
}

void Del3gppMetaData::Apply() {
  MoovBox* moov = FindMoov(boxes_);
  if (!moov) return;
  for (IBox* child : moov->Children()) {
    UdtaBox* udta = dynamic_cast<UdtaBox*>(child);
    if (!udta) continue;
    BoxList& list = udta->Children();
    for (auto it = list.begin(); it != list.end();) {
      if (IsAssetType((*it)->GetType())) {
        delete *it;
        it = list.erase(it);
      } else {
        ++it;
      }
    }
  }
}

namespace {

// Fills a new asset box with one summary text.
class AssetFiller : public BoxVisitor {
 public:
  AssetFiller(const std::wstring& text, uint32_t track) : text_(text), track_(track) {}
  using BoxVisitor::Visit;
  uint32_t Visit(TitlAssetBox& box) override { return Fill(box); }
  uint32_t Visit(DscpAssetBox& box) override { return Fill(box); }
  uint32_t Visit(CprtAssetBox& box) override { return Fill(box); }
  uint32_t Visit(PerfAssetBox& box) override { return Fill(box); }
  uint32_t Visit(GnreAssetBox& box) override { return Fill(box); }
  uint32_t Visit(AlbmAssetBox& box) override {
    Fill(box);
    // One byte carries the track number: a number it cannot hold is left out
    // rather than written wrong.
    if (track_ != 0 && track_ <= 255) box.text_.push_back(uint8_t(track_));
    return 0;
  }
  uint32_t Visit(RecordingYearBox& box) override {
    uint16_t year = uint16_t(ParseLeadingNumber(text_, 0xFFFF));
    box.versionAndFlags = 0;
    box.payload.assign(2, 0);
    PutBE16(box.payload.data(), year);
    return 0;
  }

 private:
  template <class T>
  uint32_t Fill(T& box) {
    std::string utf8 = WStringToMultiByte(text_, kCodePageUtf8);
    box.versionAndFlags = 0;
    box.language = PackLanguageCode(kAssetLanguage);
    box.text_.assign(utf8.begin(), utf8.end());
    box.text_.push_back(0);
    return 0;
  }

  const std::wstring& text_;
  uint32_t track_;
};

}  // namespace

bool Put3gppMetaData::Apply() {
  MoovBox* moov = FindMoov(boxes_);
  const AssetBoxTable* table = GetAssetBoxTable();
  if (!moov || !table) return false;
  BoxList made;
  // The assets of the texts given an empty value: they only remove the
  // earlier asset of their kind, and are not written.
  std::vector<IBox*> emptied;
  try {
    uint32_t track = ParseLeadingNumber(set_.GetSummaryText(kSummaryTrack), 0xFFFFFFFFu);
    for (const auto& text : set_.Texts()) {
      IBox* box = table->CreateBox(text.first);
      if (!box) continue;
      made.push_back(box);
      AssetFiller filler(text.second, track);
      box->Accept(filler);
      if (text.second.empty()) emptied.push_back(box);
    }
    // No text of the set has an asset form: nothing is replaced, and no
    // user data box is made for nothing.
    if (made.empty()) return true;
    UdtaBox* udta = FindMovieUdta(*moov);
    if (!udta && made.size() > emptied.size()) {
      udta = new (std::nothrow) UdtaBox();
      if (!udta) {
        DeleteBoxes(made);
        return false;
      }
      moov->AddChild(udta);
    }
    // Writing tags into a file changes the values the set holds and nothing
    // else: an earlier asset of a kind the set writes goes, the others stay.
    for (IBox* child : moov->Children()) {
      UdtaBox* any = dynamic_cast<UdtaBox*>(child);
      if (!any) continue;
      BoxList& list = any->Children();
      for (auto it = list.begin(); it != list.end();) {
        bool replaced = false;
        for (IBox* box : made) replaced = replaced || box->GetType() == (*it)->GetType();
        if (IsAssetType((*it)->GetType()) && replaced) {
          // A replaced asset the reader could not take whole keeps the
          // rewrite from going ahead, as it would had the box stayed.
          if (!IsRebuildable(**it)) any->SetIncomplete(true);
          delete *it;
          it = list.erase(it);
        } else {
          ++it;
        }
      }
    }
    while (!made.empty()) {
      IBox* box = made.front();
      made.pop_front();
      if (std::find(emptied.begin(), emptied.end(), box) != emptied.end())
        delete box;
      else
        udta->AddChild(box);
    }
  } catch (const std::bad_alloc&) {
    DeleteBoxes(made);
    return false;
  }
  return true;
}

namespace {

// An asset box the reader reads, with the list it stands in.
struct HeldAsset {
  IBox* box;
  BoxList* parent;
  uint32_t id;
  ByteVector* text;    // the text, or a recording year's payload
  uint16_t* language;  // null for a recording year
};

// Every asset box of the tree, in the order the reader meets them (depth
// first, in file order: a track's user data before the movie's where the
// track comes first).
void CollectAssets(BoxList& list, std::vector<HeldAsset>& out) {
  for (IBox* box : list) {
#define HELD(C, ID)                                                   \
  if (C* a = dynamic_cast<C*>(box)) {                                 \
    out.push_back({box, &list, ID, &a->text_, &a->language});         \
    continue;                                                         \
  }
    HELD(TitlAssetBox, kSummaryTitle)
    HELD(DscpAssetBox, kSummarySubject)
    HELD(CprtAssetBox, kSummaryCopyright)
    HELD(PerfAssetBox, kSummaryArtist)
    HELD(GnreAssetBox, kSummaryGenre)
    HELD(AlbmAssetBox, kSummaryAlbum)
#undef HELD
    if (RecordingYearBox* y = dynamic_cast<RecordingYearBox*>(box)) {
      out.push_back({box, &list, kSummaryDate, &y->payload, nullptr});
      continue;
    }
    if (BoxList* children = ChildrenOf(*box)) CollectAssets(*children, out);
  }
}

// A text's bytes as an asset holds them: UTF-8 and its terminator.
ByteVector AssetText(const std::wstring& text) {
  const std::string utf8 = WStringToMultiByte(text, kCodePageUtf8);
  ByteVector bytes(utf8.begin(), utf8.end());
  bytes.push_back(0);
  return bytes;
}

// The number a text is, written as the reader gives it back ("7"); false for
// any other text ("07", "7a", "3/12").
bool PlainNumber(const std::wstring& text, uint32_t maximum, uint32_t& number) {
  number = ParseLeadingNumber(text, maximum);
  return !text.empty() && std::to_wstring(number) == text;
}

}  // namespace

bool AssetHoldsAsGiven(uint32_t id, const std::wstring& text) {
  uint32_t number = 0;
  if (id == kSummaryDate) return PlainNumber(text, 0xFFFF, number) && number != 0;
  if (id == kSummaryTrack) return PlainNumber(text, 0xFFFFFFFFu, number) && number != 0 && number <= 255;
  return true;
}

bool Put3gppMetaData::UpdateExistingAssets() {
  why_.clear();
  if (!FindMoov(boxes_)) return false;
  try {
    std::vector<HeldAsset> held;
    CollectAssets(boxes_, held);
    const auto removeAsset = [](HeldAsset& a) {
      a.parent->remove(a.box);
      delete a.box;
      a.box = nullptr;
    };
    // The track number first: an album asset it lives in must still be
    // there when the album is removed.
    auto track = set_.Texts().find(kSummaryTrack);
    if (track != set_.Texts().end()) {
      for (HeldAsset& a : held) {
        uint8_t byte = 0;
        if (a.id != kSummaryAlbum || !AlbumAssetTrack(*a.text, byte)) continue;
        if (track->second.empty()) {
          a.text->pop_back();
        } else if (!AssetHoldsAsGiven(kSummaryTrack, track->second)) {
          why_ = L"the file holds its track number in the byte of its 3GPP album asset ('albm'), which holds 1 to "
                 L"255: \"" + track->second + L"\" cannot be written there";
          return false;
        } else {
          a.text->back() = uint8_t(ParseLeadingNumber(track->second, 255));
        }
      }
    }
    for (const auto& text : set_.Texts()) {
      if (text.first == kSummaryTrack) continue;
      std::vector<HeldAsset*> kind;
      for (HeldAsset& a : held)
        if (a.box && a.id == text.first) kind.push_back(&a);
      if (kind.empty()) continue;
      for (HeldAsset* a : kind) {
        uint8_t byte = 0;
        const bool hasTrack = a->id == kSummaryAlbum && AlbumAssetTrack(*a->text, byte);
        if (text.second.empty()) {
          // The album's track number stays: an asset with no title holds it.
          if (hasTrack)
            *a->text = ByteVector{0, byte};
          else
            removeAsset(*a);
          continue;
        }
        if (a->language && kind.front()->language && *a->language != *kind.front()->language) continue;
        if (a->id == kSummaryDate) {
          if (!AssetHoldsAsGiven(kSummaryDate, text.second)) {
            why_ = L"the file holds its date in a 3GPP recording year ('yrrc'), which holds a year alone: \"" +
                   text.second + L"\" cannot be written there";
            return false;
          }
          a->text->assign(2, 0);
          PutBE16(a->text->data(), uint16_t(ParseLeadingNumber(text.second, 0xFFFF)));
          static_cast<RecordingYearBox*>(a->box)->versionAndFlags = 0;
          continue;
        }
        *a->text = AssetText(text.second);
        if (hasTrack) a->text->push_back(byte);
      }
    }
  } catch (const std::bad_alloc&) {
    why_.clear();
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Reading

void Get3gppMetaData::Apply() {
  audioEntrySeen_ = false;
  for (IBox* box : boxes_) box->Accept(*this);
}

void Get3gppMetaData::StoreText(uint32_t id, const ByteVector& payload) {
  std::wstring text;
  Utf8BytesToString(text, payload);
  if (!text.empty()) set_.SetSummaryText(id, text);
}

uint32_t Get3gppMetaData::Visit(TitlAssetBox& box) {
  StoreText(kSummaryTitle, box.text_);
  return 0;
}
uint32_t Get3gppMetaData::Visit(DscpAssetBox& box) {
  StoreText(kSummarySubject, box.text_);
  return 0;
}
uint32_t Get3gppMetaData::Visit(CprtAssetBox& box) {
  StoreText(kSummaryCopyright, box.text_);
  return 0;
}
uint32_t Get3gppMetaData::Visit(PerfAssetBox& box) {
  StoreText(kSummaryArtist, box.text_);
  return 0;
}
uint32_t Get3gppMetaData::Visit(GnreAssetBox& box) {
  StoreText(kSummaryGenre, box.text_);
  return 0;
}

// A track byte follows the title's terminator; a title without one has no
// track byte, and its last letter stays part of the title.
bool AlbumAssetTrack(const ByteVector& p, uint8_t& track) {
  const size_t n = p.size();
  const bool wide = n >= 2 && ((p[0] == 0xFE && p[1] == 0xFF) || (p[0] == 0xFF && p[1] == 0xFE));
  const bool hasTrack = wide ? (n >= 5 && n % 2 == 1 && p[n - 1] != 0 && p[n - 2] == 0 && p[n - 3] == 0)
                             : (n >= 2 && p[n - 1] != 0 && p[n - 2] == 0);
  if (hasTrack) track = p[n - 1];
  return hasTrack;
}

uint32_t Get3gppMetaData::Visit(AlbmAssetBox& box) {
  const ByteVector& p = box.text_;
  uint8_t track = 0;
  const bool hasTrack = AlbumAssetTrack(p, track);
  if (hasTrack) set_.SetSummaryText(kSummaryTrack, std::to_wstring(unsigned(track)));
  ByteVector title(p.begin(), hasTrack ? p.end() - 1 : p.end());
  StoreText(kSummaryAlbum, title);
  return 0;
}

uint32_t Get3gppMetaData::Visit(RecordingYearBox& box) {
  const ByteVector& p = box.payload;
  uint32_t year = 0;
  if (p.size() == 2) {
    year = GetBE16(p.data());
  } else if (p.size() == 4) {
    std::wstring digits(p.begin(), p.end());
    year = ParseLeadingNumber(digits, 0xFFFF);
  }
  // A year that could not be read would otherwise hide a real date found later.
  if (year != 0) set_.SetSummaryText(kSummaryDate, std::to_wstring(year));
  return 0;
}

uint32_t Get3gppMetaData::Visit(Mpeg4AudioSampleEntry& box) {
  audioEntrySeen_ = true;
  return BoxVisitor::Visit(box);
}

uint32_t Get3gppMetaData::Visit(MediaHeaderBox& box) {
  if (!audioEntrySeen_) return 0;
  audioEntrySeen_ = false;
  // A time scale of 0 gives no length.
  if (box.timescale != 0)
    set_.SetSummaryText(kSummaryLength, std::to_wstring(box.duration * 1000 / box.timescale));
  return 0;
}

// The media header of another track never gives this track's length.
uint32_t Get3gppMetaData::Visit(TrakBox& box) {
  BoxVisitor::Visit(box);
  audioEntrySeen_ = false;
  return 0;
}

}  // namespace fileutil
