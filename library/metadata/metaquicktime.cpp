// QuickTime's own tag places: reader and writer.
#include "metaquicktime.h"

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "factories.h"
#include "kvbyteorder.h"
#include "meta3gpp.h"
#include "metautil.h"
#include "summaryids.h"
#include "textencoding.h"
#include "widetext.h"

namespace fileutil {

namespace {

// The keys whose items hold a summary field: the plain names ffmpeg writes
// (+use_metadata_tags) and QuickTime's own. A phone's make, model, place and
// creation date name none.
const struct {
  const char* name;
  uint32_t id;
} kKeyNames[] = {
    {"title", kSummaryTitle},
    {"artist", kSummaryArtist},
    {"album", kSummaryAlbum},
    {"album_artist", kSummaryAlbumArtist},
    {"comment", kSummaryComment},
    {"date", kSummaryDate},
    {"genre", kSummaryGenre},
    {"copyright", kSummaryCopyright},
    {"description", kSummarySubject},
    {"keywords", kSummaryKeywords},
    {"encoder", kSummarySoftware},
    {"com.apple.quicktime.title", kSummaryTitle},
    {"com.apple.quicktime.artist", kSummaryArtist},
    {"com.apple.quicktime.album", kSummaryAlbum},
    {"com.apple.quicktime.comment", kSummaryComment},
    {"com.apple.quicktime.genre", kSummaryGenre},
    {"com.apple.quicktime.copyright", kSummaryCopyright},
    {"com.apple.quicktime.description", kSummarySubject},
    {"com.apple.quicktime.keywords", kSummaryKeywords},
    {"com.apple.quicktime.software", kSummarySoftware},
};

// "und" packed as three 5-bit letters: the language a text item is written
// with when its own cannot carry the text.
const uint16_t kUndetermined = 0x55C4;
// Languages below this are Macintosh language codes, their text in the
// Macintosh character set; the others are packed ISO 639 codes, their text UTF-8.
const uint16_t kFirstPackedLanguage = 0x400;

uint32_t ItemIndex(FourCC type) {
  return uint32_t(type.Byte(0)) << 24 | uint32_t(type.Byte(1)) << 16 | uint32_t(type.Byte(2)) << 8 | type.Byte(3);
}

FourCC ItemType(uint32_t index) {
  return FourCC(char(index >> 24), char(index >> 16), char(index >> 8), char(index));
}

bool HasHandler(MetaBox& meta, uint32_t handler) {
  for (IBox* child : meta.Children())
    if (MediaHandlerReferenceBox* hdlr = dynamic_cast<MediaHandlerReferenceBox*>(child))
      return hdlr->handlerType == FourCC(handler);
  return false;
}

// A 'keys' table: its first four bytes (version and flags) as they stand,
// then its keys by namespace and name; the place of a key is its index + 1.
struct KeyTable {
  uint8_t versionAndFlags[4] = {0, 0, 0, 0};
  std::vector<std::pair<uint32_t, ByteVector>> keys;

  bool Parse(const ByteVector& p) {
    keys.clear();
    if (p.size() < 8) return false;
    std::memcpy(versionAndFlags, p.data(), 4);
    const uint32_t count = GetBE32(p.data() + 4);
    size_t at = 8;
    for (uint32_t i = 0; i < count; ++i) {
      if (p.size() - at < 8) return false;
      const uint32_t size = GetBE32(p.data() + at);
      if (size < 8 || size > p.size() - at) return false;
      keys.emplace_back(GetLE32(p.data() + at + 4), ByteVector(p.begin() + long(at + 8), p.begin() + long(at + size)));
      at += size;
    }
    return true;
  }

  ByteVector Bytes() const {
    ByteVector p(versionAndFlags, versionAndFlags + 4);
    p.resize(8);
    PutBE32(p.data() + 4, uint32_t(keys.size()));
    for (const auto& key : keys) {
      const size_t at = p.size();
      p.resize(at + 8);
      PutBE32(p.data() + at, uint32_t(8 + key.second.size()));
      PutLE32(p.data() + at + 4, key.first);
      p.insert(p.end(), key.second.begin(), key.second.end());
    }
    return p;
  }

  // The summary id the key at a place (1-based) names; 0 for none.
  uint32_t IdAt(uint32_t place) const {
    if (place == 0 || place > keys.size()) return 0;
    return SummaryIdOfKey(keys[place - 1].first, keys[place - 1].second);
  }
};

// The boxes of a keyed item's payload, each by its offset and size; stops at
// one that does not fit.
template <typename F>
void ForEachInnerBox(const ByteVector& p, F f) {
  size_t at = 0;
  while (p.size() - at >= 8) {
    const uint32_t size = GetBE32(p.data() + at);
    if (size < 8 || size > p.size() - at) return;
    f(at, size_t(size), GetLE32(p.data() + at + 4));
    at += size;
  }
}

// The text of a keyed item: its first 'data' box of type 1 (UTF-8) or 2
// (UTF-16, by its byte-order mark, else big-endian); empty for any other value.
std::wstring KeyedItemText(const ByteVector& p) {
  std::wstring text;
  bool found = false;
  ForEachInnerBox(p, [&](size_t at, size_t size, uint32_t type) {
    if (found || type != FCC("data") || size < 16) return;
    found = true;
    const uint32_t kind = GetBE32(p.data() + at + 8) & 0xFFFFFF;
    const uint8_t* value = p.data() + at + 16;
    const size_t n = size - 16;
    if (kind == 1) {
      Utf8ToWide(value, n, text);
    } else if (kind == 2) {
      Utf16TextToString(text, value, n);
    }
  });
  TrimTrailingNuls(text);
  return text;
}

// The payload of a keyed item holding `text`: its first 'data' box becomes
// one of type 1 (UTF-8), its locale kept; its other 'data' boxes go, its other
// boxes stay.
ByteVector KeyedItemPayload(const ByteVector& p, const std::wstring& text) {
  const std::string utf8 = WStringToMultiByte(text, kCodePageUtf8);
  ByteVector out;
  bool written = false;
  auto writeData = [&](const uint8_t* locale) {
    const size_t at = out.size();
    out.resize(at + 16);
    PutBE32(out.data() + at, uint32_t(16 + utf8.size()));
    PutLE32(out.data() + at + 4, FCC("data"));
    PutBE32(out.data() + at + 8, 1);
    if (locale) std::memcpy(out.data() + at + 12, locale, 4);
    out.insert(out.end(), utf8.begin(), utf8.end());
    written = true;
  };
  ForEachInnerBox(p, [&](size_t at, size_t size, uint32_t type) {
    if (type != FCC("data")) {
      out.insert(out.end(), p.begin() + long(at), p.begin() + long(at + size));
    } else if (!written) {
      writeData(size >= 16 ? p.data() + at + 12 : nullptr);
    }
  });
  if (!written) writeData(nullptr);
  return out;
}

// The text of a user-data text item: its first entry.
std::wstring UserDataText(const ByteVector& p) {
  std::wstring text;
  if (p.size() < 4) return text;
  const uint16_t length = GetBE16(p.data());
  const uint16_t language = GetBE16(p.data() + 2);
  const size_t n = length < p.size() - 4 ? length : p.size() - 4;
  const char* bytes = reinterpret_cast<const char*>(p.data() + 4);
  if (language < kFirstPackedLanguage)
    text = MultiByteToWString(bytes, n, kCodePageMacintosh);
  else
    Utf8ToWide(p.data() + 4, n, text);
  TrimTrailingNuls(text);
  return text;
}

// The payload of a user-data text item holding `text`, in one entry: in the
// language of its first entry where that language's character set carries
// the text, else in UTF-8 with the language "und".
ByteVector UserDataPayload(const ByteVector& p, const std::wstring& text) {
  uint16_t language = p.size() >= 4 ? GetBE16(p.data() + 2) : kUndetermined;
  std::string bytes;
  if (language < kFirstPackedLanguage) {
    bytes = WStringToMultiByte(text, kCodePageMacintosh);
    if (MultiByteToWString(bytes.data(), bytes.size(), kCodePageMacintosh) != text) language = kUndetermined;
  }
  if (language >= kFirstPackedLanguage) bytes = WStringToMultiByte(text, kCodePageUtf8);
  // The entry's length is 16 bits: a longer text is cut at a character's start.
  if (bytes.size() > 0xFFFF) {
    size_t n = 0xFFFF;
    if (language >= kFirstPackedLanguage)
      while (n > 0 && (uint8_t(bytes[n]) & 0xC0) == 0x80) --n;
    bytes.resize(n);
  }
  ByteVector out(4);
  PutBE16(out.data(), uint16_t(bytes.size()));
  PutBE16(out.data() + 2, language);
  out.insert(out.end(), bytes.begin(), bytes.end());
  return out;
}

uint32_t UserDataTextId(FourCC type) {
  for (const UserDataTextItem& item : kUserDataTextItems)
    if (type == FourCC(item.type)) return item.id;
  return 0;
}

// The keys-style meta boxes of the movie: in moov and in its user data.
template <typename F>
void ForEachKeyedMeta(MoovBox& moov, F f) {
  auto visit = [&](BoxList& list) {
    for (IBox* box : list)
      if (MetaBox* meta = dynamic_cast<MetaBox*>(box); meta && HasHandler(*meta, FCC("mdta"))) f(*meta);
  };
  visit(moov.Children());
  for (IBox* box : moov.Children())
    if (UdtaBox* udta = dynamic_cast<UdtaBox*>(box)) visit(udta->Children());
}

// The 'keys' table and the item list of a keyed meta box; null when absent.
PayloadBox* KeysOf(MetaBox& meta) {
  for (IBox* child : meta.Children())
    if (PayloadBox* keys = dynamic_cast<PayloadBox*>(child); keys && keys->GetType() == FourCC(FCC("keys")))
      return keys;
  return nullptr;
}

}  // namespace

uint32_t SummaryIdOfKey(uint32_t keyNamespace, const ByteVector& name) {
  if (keyNamespace != FCC("mdta")) return 0;
  for (const auto& key : kKeyNames)
    if (name.size() == std::strlen(key.name) && std::memcmp(name.data(), key.name, name.size()) == 0) return key.id;
  return 0;
}

void GetQuickTimeMetaData::Apply() {
  MoovBox* moov = FindMoov(boxes_);
  if (!moov) return;
  // A text already in the set stays: an empty one is not stored.
  auto take = [&](uint32_t id, const std::wstring& text) {
    if (id != 0 && !text.empty() && set_.GetSummaryText(id).empty()) set_.SetSummaryText(id, text);
  };
  for (IBox* box : moov->Children())
    if (UdtaBox* udta = dynamic_cast<UdtaBox*>(box))
      for (IBox* child : udta->Children())
        if (PayloadBox* item = dynamic_cast<PayloadBox*>(child))
          take(UserDataTextId(item->GetType()), UserDataText(item->payload));
  ForEachKeyedMeta(*moov, [&](MetaBox& meta) {
    PayloadBox* keysBox = KeysOf(meta);
    KeyTable keys;
    if (!keysBox || !keys.Parse(keysBox->payload)) return;
    for (IBox* child : meta.Children())
      if (IlstBox* ilst = dynamic_cast<IlstBox*>(child))
        for (IBox* entry : ilst->Children())
          if (PayloadBox* item = dynamic_cast<PayloadBox*>(entry))
            take(keys.IdAt(ItemIndex(item->GetType())), KeyedItemText(item->payload));
  });
}

bool PutQuickTimeMetaData::UpdateExistingItems() {
  MoovBox* moov = FindMoov(boxes_);
  if (!moov) return true;
  try {
    // The user-data text items: a new value in place, an empty one removes the item.
    for (IBox* box : moov->Children()) {
      UdtaBox* udta = dynamic_cast<UdtaBox*>(box);
      if (!udta) continue;
      BoxList& children = udta->Children();
      for (auto it = children.begin(); it != children.end();) {
        PayloadBox* item = dynamic_cast<PayloadBox*>(*it);
        const uint32_t id = item ? UserDataTextId(item->GetType()) : 0;
        auto text = set_.Texts().find(id);
        if (id == 0 || text == set_.Texts().end()) {
          ++it;
        } else if (text->second.empty()) {
          delete *it;
          it = children.erase(it);
        } else {
          item->payload = UserDataPayload(item->payload, text->second);
          ++it;
        }
      }
    }
    // The keyed items: a new value in place; an empty one removes the item
    // and its key, the items of the later keys taking their new places.
    bool ok = true;
    ForEachKeyedMeta(*moov, [&](MetaBox& meta) {
      PayloadBox* keysBox = KeysOf(meta);
      KeyTable keys;
      if (!keysBox || !keys.Parse(keysBox->payload)) return;
      std::vector<uint32_t> removed;  // places, descending
      for (uint32_t place = uint32_t(keys.keys.size()); place >= 1; --place) {
        auto text = set_.Texts().find(keys.IdAt(place));
        if (text != set_.Texts().end() && text->second.empty()) removed.push_back(place);
      }
      for (IBox* child : meta.Children()) {
        IlstBox* ilst = dynamic_cast<IlstBox*>(child);
        if (!ilst) continue;
        BoxList& items = ilst->Children();
        for (auto it = items.begin(); it != items.end();) {
          PayloadBox* item = dynamic_cast<PayloadBox*>(*it);
          if (!item) {
            ++it;
            continue;
          }
          const uint32_t place = ItemIndex(item->GetType());
          auto text = set_.Texts().find(keys.IdAt(place));
          if (text != set_.Texts().end() && text->second.empty()) {
            delete *it;
            it = items.erase(it);
            continue;
          }
          if (text != set_.Texts().end()) item->payload = KeyedItemPayload(item->payload, text->second);
          uint32_t before = 0;
          for (uint32_t r : removed) before += r < place ? 1 : 0;
          if (before > 0) {
            PayloadBox* moved = new (std::nothrow) PayloadBox(ItemType(place - before));
            if (!moved) {
              ok = false;
              ++it;
              continue;
            }
            moved->payload.swap(item->payload);
            delete item;
            *it = moved;
          }
          ++it;
        }
      }
      for (uint32_t place : removed) keys.keys.erase(keys.keys.begin() + long(place - 1));
      if (!removed.empty()) keysBox->payload = keys.Bytes();
    });
    return ok;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

}  // namespace fileutil
