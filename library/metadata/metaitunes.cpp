// The iTunes-style item list: writer and reader.
#include "metaitunes.h"

#include <algorithm>
#include <iterator>
#include <new>
#include <string>
#include <vector>

#include "boxcloner.h"
#include "boxreader.h"
#include "boxtree.h"
#include "factories.h"
#include "gaplesscomment.h"
#include "id3meta.h"
#include "metablocks.h"
#include "meta3gpp.h"
#include "metautil.h"
#include "preparewrite.h"
#include "summaryids.h"
#include "textencoding.h"
#include "widetext.h"

namespace fileutil {

namespace {

// Items that stand for one field: the two genre forms (a text, or an ID3v1
// genre number) are one, and so are the two copyright items.
uint32_t ItemKind(uint32_t type) {
  if (type == FCC("gnre")) return FCC("\xA9" "gen");
  if (type == FCC("cprt")) return FCC("\xA9" "cpy");
  return type;
}

// The field an item holds: its kind, or for a free-form item of the item
// table's namespace and names that name as a summary id; 0 for other
// free-form items, which no summary text has.
uint32_t ItemKey(IBox* item) {
  FreeformItemBox* freeform = dynamic_cast<FreeformItemBox*>(item);
  if (!freeform) return ItemKind(item->GetType().GetValue());
  std::string mean, name;
  for (IBox* child : freeform->Children()) {
    if (MeanBox* m = dynamic_cast<MeanBox*>(child)) mean.assign(m->text_.begin(), m->text_.end());
    if (NameBox* n = dynamic_cast<NameBox*>(child)) name.assign(n->text_.begin(), n->text_.end());
  }
  if (mean != kFreeformNamespace) return 0;
  for (const char* key : {kFreeformKeyA, kFreeformKeyB})
    if (name == key) return FourCC(key).GetValue();
  return 0;
}

// The summary id of the field an item holds, by the item table; 0 for none.
uint32_t ItemSummaryId(IBox* item, const ITunesItemTable& table) {
  const uint32_t key = ItemKey(item);
  if (key == 0) return 0;
  for (const auto& entry : table.Entries())
    if (ItemKey(entry.second) == key) return entry.first;
  return 0;
}

BoxList* ItemChildren(IBox& item) {
  IContainerBox* container = dynamic_cast<IContainerBox*>(&item);
  return container ? &container->Children() : nullptr;
}

// A big-endian integer of 1 to 8 bytes; signed for data type 21.
bool ItemInteger(const ByteVector& bytes, uint32_t type, int64_t& value) {
  if (bytes.empty() || bytes.size() > 8 || (type != 0 && type != 21 && type != 22)) return false;
  uint64_t v = 0;
  for (uint8_t b : bytes) v = (v << 8) | b;
  const unsigned bits = unsigned(bytes.size()) * 8;
  if (type == 21 && bits < 64 && (v >> (bits - 1)) != 0) v |= ~uint64_t(0) << bits;
  value = int64_t(v);
  return type != 22 || bits < 64 || (v >> 63) == 0;
}

bool IsValidUtf8(const ByteVector& bytes) {
  std::wstring wide;
  Utf8ToWide(bytes.data(), bytes.size(), wide);
  std::string back;
  WideToUtf8(wide, back);
  return back.size() == bytes.size() && std::equal(back.begin(), back.end(), bytes.begin(),
                                                   [](char a, uint8_t b) { return uint8_t(a) == b; });
}

// The value of a data box: the bytes it holds, or those the read left in the
// file, read from `file` into `scratch` (empty without a file, or when the
// file does not give them).
const ByteVector& ValueOf(IDataBox& data, std::istream* file, ByteVector& scratch) {
  if (!data.KeptSize()) return data.Data();
  if (!file || !ReadKeptValue(data, *file, scratch)) scratch.clear();
  return scratch;
}

// The text one data box of an item holds (`kind`, the item's type): UTF-8,
// UTF-16 (by its byte-order mark, else big-endian), untyped text, a
// big-endian integer; a track number item's track, a genre number item's
// genre name. Empty when it holds none.
std::wstring DataText(uint32_t kind, IDataBox& data, std::istream* file) {
  ByteVector scratch;
  const ByteVector& p = ValueOf(data, file, scratch);
  const uint32_t type = data.GetDataType();
  int64_t number = 0;
  // {u16 0, u16 track, u16 total, u16 0}, untyped or as an integer: the track.
  if (kind == FCC("trkn"))
    return p.size() >= 4 && (type == 0 || type == 21 || type == 22) ? std::to_wstring(GetBE16(p.data() + 2))
                                                                     : std::wstring();
  // The ID3v1 genre number plus one.
  if (kind == FCC("gnre"))
    return ItemInteger(p, type, number) && number > 0 && number < 0x10000 ? id3meta::Id3v1GenreName(uint32_t(number))
                                                                          : std::wstring();
  std::wstring text;
  switch (type) {
    case 1:
      Utf8ToWide(p.data(), p.size(), text);
      break;
    case 2:
      Utf16TextToString(text, p.data(), p.size());
      break;
    case 3:
      text = MultiByteToWString(reinterpret_cast<const char*>(p.data()), p.size(), kCodePageMacintosh);
      break;
    case 0:
      if (IsValidUtf8(p))
        Utf8ToWide(p.data(), p.size(), text);
      else
        text = MultiByteToWString(reinterpret_cast<const char*>(p.data()), p.size(), kCodePageMacintosh);
      break;
    case 21:
    case 22:
      if (ItemInteger(p, type, number)) text = std::to_wstring(number);
      break;
    default:
      break;
  }
  TrimTrailingNuls(text);
  return text;
}

// The item's data boxes, in order.
template <class F>
void ForEachDataBox(IBox& item, F f) {
  if (BoxList* children = ItemChildren(item))
    for (IBox* child : *children)
      if (IDataBox* data = dynamic_cast<IDataBox*>(child)) f(*data);
}

}  // namespace

std::wstring ItemText(IBox& item, std::istream* file) {
  const uint32_t kind = item.GetType().GetValue();
  std::wstring text;
  ForEachDataBox(item, [&](IDataBox& data) {
    if (text.empty()) text = DataText(kind, data, file);
  });
  return text;
}

namespace {

// One field the set writes, and what the lists hold of it.
struct Field {
  uint32_t key = 0;
  uint32_t id = 0;               // the summary id (0 for the cover)
  const std::wstring* text = nullptr;
  IBox* cover = nullptr;          // the new cover item (owned by the writer)
  bool held = false;              // an item of the field stands in a list of the user data
  bool valued = false;            // one of them holds a value the reader reads
};

bool IsCover(IBox* item) { return item->GetType() == FourCC(FCC("covr")); }

// True when a data box of the item holds a value the read left in the file.
bool HoldsKeptValue(IBox& item) {
  bool kept = false;
  ForEachDataBox(item, [&](IDataBox& data) { kept = kept || data.KeptSize() != 0; });
  return kept;
}

// A data box of type T in the place `at` (the locale of the box there kept),
// or the box there when it is of that type. Throws std::bad_alloc when memory
// ran short.
template <class T>
T* DataBoxOfType(BoxList& children, BoxList::iterator at) {
  if (T* same = dynamic_cast<T*>(*at)) return same;
  T* fresh = new (std::nothrow) T();
  if (!fresh) throw std::bad_alloc();
  IDataBox* old = dynamic_cast<IDataBox*>(*at);
  fresh->locale = old->Locale().locale;
  delete *at;
  *at = fresh;
  return fresh;
}

// The value box of an item for a new value of type T: its first data box
// (made of type T, its locale kept, given a locale's bytes where it was too
// short for them), the other data boxes of its locale removed; a data box
// appended where the item has none. Throws std::bad_alloc when memory ran short.
template <class T>
T* TakeValueBox(BoxList& children) {
  auto first = children.end();
  for (auto it = children.begin(); it != children.end(); ++it)
    if (dynamic_cast<IDataBox*>(*it)) {
      first = it;
      break;
    }
  if (first == children.end()) {
    T* fresh = new (std::nothrow) T();
    if (!fresh) throw std::bad_alloc();
    children.push_back(fresh);
    return fresh;
  }
  const uint32_t locale = dynamic_cast<IDataBox*>(*first)->Locale().locale;
  for (auto it = std::next(first); it != children.end();) {
    IDataBox* data = dynamic_cast<IDataBox*>(*it);
    if (data && data->Locale().locale == locale) {
      delete *it;
      it = children.erase(it);
    } else {
      ++it;
    }
  }
  T* box = DataBoxOfType<T>(children, first);
  box->hasLocale = true;
  // The value the box held in the file is replaced.
  box->keptSize = 0;
  return box;
}

// True when a track number item's data is long enough for every reader: ffmpeg
// reads 4 bytes, mutagen needs 6 (a shorter one keeps it from reading any
// item of the file) and exiftool shows 4 as binary data.
bool TrackFormReadsWhole(const ByteVector& payload) { return payload.size() >= 6; }

// A track number item's data {u16 0, u16 track, u16 total, u16 0} given the
// track of the text.
void PutTrack(ByteVector& payload, const std::wstring& text) {
  // A payload too short for a total takes the whole form; a longer one keeps
  // its total and the rest.
  if (!TrackFormReadsWhole(payload)) payload.assign(8, 0);
  PutBE16(payload.data() + 2, uint16_t(ParseLeadingNumber(text, 0xFFFF)));
}

// Gives an item of the field the text, in its value box: UTF-8, or a
// track number's data in the form the track was read from (untyped, or a
// signed or unsigned integer, type 21 or 22, which ffmpeg, exiftool and
// mutagen read alike: its type, its width and its total kept).
void PutValue(IBox& item, const std::wstring& text, std::istream* file) {
  BoxList* children = ItemChildren(item);
  if (!children) return;
  const uint32_t kind = item.GetType().GetValue();
  if (kind == FCC("trkn")) {
    uint32_t type = 0;
    ByteVector form;
    bool read = false;
    ForEachDataBox(item, [&](IDataBox& data) {
      if (read || DataText(kind, data, file).empty()) return;
      read = true;
      type = data.GetDataType();
      ByteVector scratch;
      form = ValueOf(data, file, scratch);
    });
    ByteVector& payload = type == 21   ? TakeValueBox<DataBox21>(*children)->payload
                          : type == 22 ? TakeValueBox<DataBox22>(*children)->payload
                                       : TakeValueBox<DataBox0>(*children)->payload;
    payload.swap(form);
    PutTrack(payload, text);
    return;
  }
  const std::string bytes = WStringToMultiByte(text, kCodePageUtf8);
  TakeValueBox<DataBox1>(*children)->payload.assign(bytes.begin(), bytes.end());
}

// True when every reader reads the item as `text`: its first data box holds
// it (ffmpeg reads that one), and so does every later data box of that box's
// locale (exiftool shows the last of them). An item that holds the text
// after an empty data box, or before another value, is written; so is a text
// held in another form than UTF-8 (type 1) of exactly the text's bytes, which
// some reader does not read as that text: untyped (type 0, which exiftool
// shows as binary data and AtomicParsley as a hex dump), UTF-16 (ffmpeg,
// mutagen and AtomicParsley show none), an integer (mutagen shows none), a
// text with NULs after it (which this reader drops and mutagen shows): it
// becomes UTF-8 text. A track number and a genre number keep their own forms,
// whose numbers all read; a track number's data too short for mutagen
// (TrackFormReadsWhole) takes the whole form.
bool ItemReadsAs(IBox& item, const std::wstring& text, std::istream* file) {
  const uint32_t kind = item.GetType().GetValue();
  const std::string utf8 = WStringToMultiByte(text, kCodePageUtf8);
  IDataBox* first = nullptr;
  bool same = false;
  ForEachDataBox(item, [&](IDataBox& data) {
    ByteVector scratch;
    const ByteVector& p = ValueOf(data, file, scratch);
    const bool form = kind == FCC("trkn")   ? TrackFormReadsWhole(p)
                      : kind == FCC("gnre") ? true
                                            : data.GetDataType() == 1 && p.size() == utf8.size() &&
                                                  std::equal(p.begin(), p.end(), utf8.begin(), [](uint8_t a, char b) {
                                                    return a == uint8_t(b);
                                                  });
    const bool reads = form && DataText(kind, data, file) == text;
    if (!first) {
      first = &data;
      same = reads;
    } else if (data.Locale().locale == first->Locale().locale) {
      same = same && reads;
    }
  });
  return same;
}

// True when a list's cover item holds the new cover's picture alone, of its
// data type: it stays as it is. A picture the read left in the file is
// compared there, block by block.
bool SameCover(IBox* item, IBox* cover, std::istream* file) {
  BoxList* a = ItemChildren(*item);
  BoxList* b = ItemChildren(*cover);
  if (!a || !b || a->size() != 1) return false;
  IDataBox* x = dynamic_cast<IDataBox*>(a->front());
  IDataBox* y = dynamic_cast<IDataBox*>(b->front());
  if (!x || !y || x->GetDataType() != y->GetDataType() || x->ValueSize() != y->ValueSize()) return false;
  if (!x->KeptSize()) return x->Data() == y->Data();
  if (!file) return false;
  IBox& box = *x->GetBox();
  file->clear();
  file->seekg(std::streamoff(box.GetOffset() + box.GetHeaderSize() + x->Locale().HeadSize()));
  const ByteVector& picture = y->Data();
  std::vector<char> block(size_t(std::min<uint64_t>(picture.size(), 1 << 16)));
  for (size_t at = 0; at < picture.size();) {
    const size_t step = std::min(block.size(), picture.size() - at);
    if (!file->read(block.data(), std::streamsize(step)) ||
        !std::equal(block.begin(), block.begin() + ptrdiff_t(step), picture.begin() + ptrdiff_t(at),
                    [](char c, uint8_t b) { return uint8_t(c) == b; }))
      return false;
    at += step;
  }
  return true;
}

// Calls `f(ilst)` with every item list of the tree, in file order, wherever
// the tag reader finds one (GetiTunesMetaData walks the whole tree): the
// movie's user data and a meta box in moov, whatever their handler
// (AtomicParsley adds items to a list keyed by a 'keys' table), a track's
// user data, a file-level meta box.
// `parent` is the box whose children `boxes` are (null at the top level);
// `f` gets the list's parent too.
template <class F>
void ForEachItemListInTree(BoxList& boxes, F f, IBox* parent = nullptr) {
  for (IBox* box : boxes) {
    if (IlstBox* ilst = dynamic_cast<IlstBox*>(box)) {
      f(*ilst, parent);
    } else if (BoxList* children = ChildrenOf(*box)) {
      ForEachItemListInTree(*children, f, box);
    }
  }
}

// The list that receives new items: the item list of the first meta box of
// the movie's first user data box that is of the item list's kind
// (IsItemListMeta), wherever it stands there. The list of a keys-style meta
// box ('mdta') never takes them: its items are named by the index of its
// 'keys' table, and exiftool, mutagen and AtomicParsley read none of another
// name there where that meta box is of QuickTime's layout; its items stay as
// they are. mutagen and AtomicParsley read only the user data's first meta
// box, so the item list taking new items stands first among them: moved
// there from behind a keys-style or an ID3v2 tag's meta box, or made there
// where the user data holds none of its kind (after its other boxes where it
// holds no meta box). A user data box (at the end of moov, or before a meta
// box there that those two readers stop at) and an item list are made where
// missing. Null when memory ran short.
IlstBox* ListForNewItems(MoovBox& moov) {
  BoxList& boxes = moov.Children();
  const auto firstUdta =
      std::find_if(boxes.begin(), boxes.end(), [](IBox* box) { return dynamic_cast<UdtaBox*>(box) != nullptr; });
  // mutagen and AtomicParsley stop reading moov at a meta box without a
  // version and flags standing directly in it (a phone's keys-style list of
  // QuickTime's layout, an empty 8-byte one): the user data box that takes
  // new items stands before the first such box, moved there (its bytes kept)
  // or made there.
  const auto unreadMeta = std::find_if(boxes.begin(), firstUdta, [](IBox* box) {
    MetaBox* m = dynamic_cast<MetaBox*>(box);
    return m && !m->WritesVersionAndFlags(true);
  });
  UdtaBox* udta = nullptr;
  if (firstUdta != boxes.end()) {
    udta = static_cast<UdtaBox*>(*firstUdta);
    if (unreadMeta != firstUdta) boxes.splice(unreadMeta, boxes, firstUdta);
  } else {
    udta = new (std::nothrow) UdtaBox();
    if (!udta) return nullptr;
    try {
      boxes.insert(unreadMeta, udta);
    } catch (...) {
      delete udta;
      return nullptr;
    }
  }
  BoxList& children = udta->Children();
  const auto firstMeta = std::find_if(children.begin(), children.end(),
                                      [](IBox* box) { return dynamic_cast<MetaBox*>(box) != nullptr; });
  const auto listMeta = std::find_if(firstMeta, children.end(), [](IBox* box) {
    MetaBox* m = dynamic_cast<MetaBox*>(box);
    return m && IsItemListMeta(*m);
  });
  MetaBox* meta = nullptr;
  if (listMeta != children.end()) {
    meta = static_cast<MetaBox*>(*listMeta);
    // mutagen and AtomicParsley read the user data's first meta box alone:
    // an item list behind a keys-style list or an ID3v2 tag's meta box is
    // moved before them when it takes new items, so that every reader reads
    // them. Each meta box keeps its bytes; only their order changes.
    children.splice(firstMeta, children, listMeta);
  } else {
    meta = NewMetaBox(FourCC(FCC("mdir")));
    if (!meta) return nullptr;
    children.insert(firstMeta, meta);
  }
  IlstBox* ilst = nullptr;
  for (IBox* child : meta->Children())
    if ((ilst = dynamic_cast<IlstBox*>(child)) != nullptr) break;
  if (!ilst) {
    ilst = new (std::nothrow) IlstBox();
    if (!ilst) return nullptr;
    meta->AddChild(ilst);
  }
  // A meta box the file had, empty or without a handler, is made one every
  // reader reads the list of.
  return MakeItemListReadable(*meta) ? ilst : nullptr;
}

// The picture MIME types that have a cover form; compared exactly.
bool HasCoverForm(const std::wstring& mime) {
  return mime == L"image/jpeg" || mime == L"image/jpg" || mime == L"image/png" || mime == L"image/bmp";
}

// The cover item of the set's picture: the front cover (type 0 here, as the
// reader stores covers), else type 3, else the lowest type; null when the set
// has none of a cover form.
IBox* NewCover(const MetaDataSet& set) {
  const PictureMap& pictures = set.Pictures();
  if (pictures.empty()) return nullptr;
  auto it = pictures.find(0);
  if (it == pictures.end()) it = pictures.find(3);
  if (it == pictures.end()) it = pictures.begin();
  const PictureRecord& picture = it->second;
  const MimeDataBoxTable* table = GetMimeDataBoxTable();
  if (!table || !HasCoverForm(picture.mimeType)) return nullptr;
  IDataBox* data = table->CreateBox(picture.mimeType);
  if (!data) throw std::bad_alloc();
  CovrBox* covr = new (std::nothrow) CovrBox();
  if (!covr) {
    delete data->GetBox();
    throw std::bad_alloc();
  }
  covr->AddChild(data->GetBox());
  data->Data() = picture.data;
  return covr;
}

}  // namespace

bool PutiTunesMetaData::Apply() { return Write(true); }

bool PutiTunesMetaData::UpdateExistingItems() { return Write(false); }

bool PutiTunesMetaData::Write(bool addNew) {
  MoovBox* moov = FindMoov(boxes_);
  const ITunesItemTable* table = GetITunesItemTable();
  if (!moov || !table) return false;
  std::vector<Field> fields;
  struct CoverHolder {
    IBox* box = nullptr;
    ~CoverHolder() { delete box; }
  } cover;
  try {
    // The texts of the set that have an item form, in the table's order.
    for (const auto& text : set_.Texts()) {
      auto entry = table->Entries().find(text.first);
      if (entry == table->Entries().end()) continue;
      const uint32_t key = ItemKey(entry->second);
      if (key == 0) continue;
      Field field;
      field.key = key;
      field.id = text.first;
      field.text = &text.second;
      fields.push_back(field);
    }
    if (addNew) cover.box = NewCover(set_);
    if (cover.box) {
      Field field;
      field.key = FCC("covr");
      field.cover = cover.box;
      fields.push_back(field);
    }
    // What the lists hold of each field: a removal changes nothing unless
    // an item of the field holds a value the reader reads; a field that a
    // list holds (wherever the reader reads it: a track's list too) takes
    // its value there and gets no new item.
    ForEachItemListInTree(boxes_, [&](IlstBox& ilst, IBox*) {
      for (IBox* item : ilst.Children())
        for (Field& field : fields)
          if (ItemKey(item) == field.key) {
            field.held = true;
            if (field.cover || !ItemText(*item, file_).empty() || (!file_ && HoldsKeptValue(*item)))
              field.valued = true;
          }
    });
    // The meta boxes of the lists this write changes: each is made one
    // whose list every reader reads, as a new list's is (a list that
    // ffmpeg did not read because its meta box has no handler would hide
    // the value written from it).
    std::vector<MetaBox*> changed;
    ForEachItemListInTree(boxes_, [&](IlstBox& ilst, IBox* parent) {
      bool rewritten = false;
      for (Field& field : fields) {
        const bool removal = field.text && field.text->empty();
        if (removal && !field.valued) continue;
        bool first = true;
        BoxList& items = ilst.Children();
        for (auto it = items.begin(); it != items.end();) {
          if (ItemKey(*it) != field.key) {
            ++it;
            continue;
          }
          const bool keep = !removal && first;
          first = false;
          // Unchanged: the first item of the field when every reader reads it as the value.
          if (keep && (field.cover ? SameCover(*it, field.cover, file_) : ItemReadsAs(**it, *field.text, file_))) {
            ++it;
            continue;
          }
          // An item the reader could not take whole keeps the rewrite from
          // going ahead, as it would had the item stayed as it was.
          if (!IsRebuildable(**it)) ilst.SetIncomplete(true);
          rewritten = true;
          if (!keep) {
            delete *it;
            it = items.erase(it);
            continue;
          }
          // A new cover, or a genre number that becomes a text genre, takes
          // the item's place; every other item keeps its other boxes.
          if (field.cover || (*it)->GetType() == FourCC(FCC("gnre"))) {
            IBox* fresh = field.cover ? BoxCloner::Clone(*field.cover) : table->CreateBox(field.id);
            if (!fresh) throw std::bad_alloc();
            delete *it;
            *it = fresh;
          }
          if (field.text) PutValue(**it, *field.text, file_);
          ++it;
        }
      }
      MetaBox* meta = dynamic_cast<MetaBox*>(parent);
      if (meta && rewritten) changed.push_back(meta);
    });
    for (MetaBox* meta : changed)
      if (!MakeItemListReadable(*meta)) return false;
    if (!addNew) return true;
    // The fields no list holds: new items of the movie's list, in the
    // table's order, before the list's first cover (a player of the ffmpeg
    // family makes a stream of the cover picture when it meets the 'covr'
    // item, and gives a gapless comment it meets later to that stream
    // instead of the audio, whose start then keeps the encoder's delay); a
    // new cover last. Every item the list had keeps its place.
    BoxList texts, covers;
    struct Holder {
      BoxList& a;
      BoxList& b;
      ~Holder() {
        DeleteBoxes(a);
        DeleteBoxes(b);
      }
    } holder{texts, covers};
    for (const Field& field : fields) {
      if (field.held || (field.text && field.text->empty())) continue;
      IBox* item = field.cover ? BoxCloner::Clone(*field.cover) : table->CreateBox(field.id);
      if (!item) throw std::bad_alloc();
      (field.cover ? covers : texts).push_back(item);
      if (field.text) PutValue(*item, *field.text, file_);
    }
    if (texts.empty() && covers.empty()) return true;
    IlstBox* ilst = ListForNewItems(*moov);
    if (!ilst) return false;
    BoxList& items = ilst->Children();
    // Room boxes that end the list (padding another tagger left there) stay
    // after the new items: AtomicParsley lists no item after a 'free' box.
    auto end = items.end();
    while (end != items.begin() && dynamic_cast<FreeBox*>(*std::prev(end))) --end;
    items.splice(std::find_if(items.begin(), end, IsCover), texts);
    items.splice(end, covers);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Reader

void GetiTunesMetaData::Apply() {
  audioEntrySeen_ = false;
  leftCover_ = false;
  for (IBox* box : boxes_) box->Accept(*this);
}

// A text that ends up empty is not stored: it would keep a later reader's text out.
uint32_t GetiTunesMetaData::Visit(IlstBox& box) {
  const ITunesItemTable* table = GetITunesItemTable();
  for (IBox* item : box.Children()) {
    if (IsCover(item)) {
      Cover(*item);
      continue;
    }
    const uint32_t id = table ? ItemSummaryId(item, *table) : 0;
    if (id == 0) continue;
    std::wstring text = ItemText(*item, file_);
    if (!text.empty()) set_.SetSummaryText(id, std::move(text));
  }
  return 0;
}

// Each picture of a cover item, by its data type.
void GetiTunesMetaData::Cover(IBox& covr) {
  BoxList* children = ItemChildren(covr);
  if (!children) return;
  for (IBox* child : *children) {
    IDataBox* data = dynamic_cast<IDataBox*>(child);
    if (!data) continue;
    const uint32_t type = data->GetDataType();
    const wchar_t* mime = type == 13 ? L"image/jpg" : type == 14 ? L"image/png" : type == 27 ? L"image/bmp" : nullptr;
    if (!mime) continue;
    // A picture already held for the type is not read again.
    if (set_.Pictures().count(0)) continue;
    PictureRecord picture;
    picture.type = 0;
    picture.mimeType = mime;
    if (data->KeptSize()) {
      // Read from the file, with room for the head of the picture block it
      // may become (MetaDataSet::TakePicturesAsEntries), so that it is never
      // held twice.
      if (!file_ || !keptCovers_) {
        leftCover_ = true;
        continue;
      }
      if (data->KeptSize() > 0xFFFFFFFFu) continue;
      picture.data.reserve(size_t(PictureBlockSize(&picture.mimeType, nullptr, data->KeptSize())));
      if (!ReadKeptValue(*data, *file_, picture.data)) continue;
    } else {
      picture.data = data->Data();
    }
    set_.AddPicture(std::move(picture));
  }
}

uint32_t GetiTunesMetaData::Visit(Mpeg4AudioSampleEntry& box) {
  audioEntrySeen_ = true;
  return BoxVisitor::Visit(box);
}

uint32_t GetiTunesMetaData::Visit(MediaHeaderBox& box) {
  if (!audioEntrySeen_) return 0;
  audioEntrySeen_ = false;
  // A time scale of 0 gives no length.
  if (box.timescale != 0) set_.SetSummaryText(FCC("TLEN"), std::to_wstring(box.duration * 1000 / box.timescale));
  return 0;
}

// The media header of another track never gives this track's length.
uint32_t GetiTunesMetaData::Visit(TrakBox& box) {
  BoxVisitor::Visit(box);
  audioEntrySeen_ = false;
  return 0;
}

bool UsesITunesTags(const std::wstring& path) {
  std::wstring ext = GetFileExtension(path);
  if (ext.size() != 3) return false;
  for (wchar_t& c : ext)
    if (c >= L'A' && c <= L'Z') c = wchar_t(c - L'A' + L'a');
  return ext == L"m4a" || ext == L"m4v" || ext == L"m4b" || ext == L"m4p";
}

}  // namespace fileutil
