// Where the fields of a tag write go.
#include "metaplaces.h"

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "boxreader.h"
#include "boxtree.h"
#include "filestream.h"
#include "meta3gpp.h"
#include "metaid3.h"
#include "metaitunes.h"
#include "metaquicktime.h"
#include "metautil.h"
#include "preparewrite.h"
#include "summaryids.h"
#include "textencoding.h"

namespace fileutil {

namespace {

const struct {
  uint32_t id;
  const wchar_t* name;
} kFieldNames[] = {
    {kSummaryTitle, L"title"},         {kSummaryArtist, L"artist"},        {kSummaryAlbum, L"album"},
    {kSummaryAlbumArtist, L"album artist"}, {kSummaryComment, L"comment"}, {kSummaryDate, L"date"},
    {kSummaryGenre, L"genre"},         {kSummaryTrack, L"track number"},   {kSummaryCopyright, L"copyright"},
    {kSummarySoftware, L"software"},   {kSummarySubject, L"subject"},      {kSummaryKeywords, L"keywords"},
    {kSummaryLength, L"length"},       {kSummaryComposer, L"composer"},    {kSummaryTitleId3, L"subtitle"},
};

// The XMP properties other readers show as one of the fields: every
// property of exiftool's own tables that exiftool names as it names the
// field where the plug-in writes it (Title; Artist, and the 3GPP Performer;
// Album; AlbumArtist; DateTimeOriginal, its name for a keys-style date, and
// ContentCreateDate and Year; Genre; TrackNumber; Copyright; Description;
// Keyword and Keywords; Software, and Encoder and SoftwareVersion;
// Composer; Subtitle, the ID3v2 TIT3), and the rights (dc:rights) as the
// copyright. exiftool shows such a property in place of the file's item
// (`exiftool -Artist` gives tiff:Artist over the item list's artist), so a
// write that left it would read back there as the old value. A comment, a
// content creation date, a year, an encoder and a software version have no
// such property. Namespaces are told by their URI, whatever prefix the
// packet binds them to; PRISM's by their URI with any version in it, as
// exiftool takes them.
struct XmpSpace {
  const char* uri;       // the URI, or with `versioned` its start before the version
  const wchar_t* prefix; // the prefix a refusal names it by
  bool versioned;        // the URI goes on with a version, then '/'
};
const XmpSpace kDublinCore = {"http://purl.org/dc/elements/1.1/", L"dc", false};
const XmpSpace kDynamicMedia = {"http://ns.adobe.com/xmp/1.0/DynamicMedia/", L"xmpDM", false};
const XmpSpace kTiff = {"http://ns.adobe.com/tiff/1.0/", L"tiff", false};
const XmpSpace kXmpBasic = {"http://ns.adobe.com/xap/1.0/", L"xmp", false};
const XmpSpace kPdf = {"http://ns.adobe.com/pdf/1.3/", L"pdf", false};
const XmpSpace kExif = {"http://ns.adobe.com/exif/1.0/", L"exif", false};
const XmpSpace kPrism = {"http://prismstandard.org/namespaces/basic/", L"prism", true};
const XmpSpace kPrismRights = {"http://prismstandard.org/namespaces/prismusagerights/", L"pur", true};
const XmpSpace kCameraRaw = {"http://ns.adobe.com/camera-raw-settings/1.0/", L"crs", false};
const XmpSpace kCameraRawDefaults = {"http://ns.adobe.com/camera-raw-defaults/1.0/", L"crd", false};
const XmpSpace kAcdsee = {"http://ns.acdsee.com/iptc/1.0/", L"acdsee", false};
const XmpSpace kDepthMap = {"http://ns.google.com/photos/1.0/depthmap/", L"GDepth", false};
const struct {
  uint32_t id;
  const XmpSpace* space;
  const char* name;
} kXmpFields[] = {
    {kSummaryTitle, &kDublinCore, "title"},
    {kSummaryTitle, &kXmpBasic, "Title"},
    {kSummaryTitle, &kPdf, "Title"},
    {kSummaryArtist, &kDynamicMedia, "artist"},
    {kSummaryArtist, &kTiff, "Artist"},
    {kSummaryAlbum, &kDynamicMedia, "album"},
    {kSummaryAlbumArtist, &kDynamicMedia, "albumArtist"},
    {kSummaryDate, &kExif, "DateTimeOriginal"},
    {kSummaryGenre, &kDynamicMedia, "genre"},
    {kSummaryGenre, &kPrism, "genre"},
    {kSummaryTrack, &kDynamicMedia, "trackNumber"},
    {kSummaryCopyright, &kDublinCore, "rights"},
    {kSummaryCopyright, &kTiff, "Copyright"},
    {kSummaryCopyright, &kDynamicMedia, "copyright"},
    {kSummaryCopyright, &kPdf, "Copyright"},
    {kSummaryCopyright, &kPrismRights, "copyright"},
    {kSummaryCopyright, &kCameraRaw, "Copyright"},
    {kSummaryCopyright, &kCameraRawDefaults, "Copyright"},
    {kSummarySoftware, &kTiff, "Software"},
    {kSummarySoftware, &kDepthMap, "Software"},
    {kSummarySubject, &kDublinCore, "description"},
    {kSummarySubject, &kXmpBasic, "Description"},
    {kSummarySubject, &kCameraRaw, "Description"},
    {kSummarySubject, &kCameraRawDefaults, "Description"},
    {kSummaryKeywords, &kPrism, "keyword"},
    {kSummaryKeywords, &kPdf, "Keywords"},
    {kSummaryKeywords, &kXmpBasic, "Keywords"},
    {kSummaryKeywords, &kAcdsee, "keywords"},
    {kSummaryComposer, &kDynamicMedia, "composer"},
    {kSummaryTitleId3, &kPrism, "subtitle"},
};

// The XMP packet's box in an MP4 file: a 'uuid' box of this identifier (at
// the file's top level) or QuickTime's 'XMP_' (in the user data).
const uint8_t kXmpGuid[16] = {0xBE, 0x7A, 0xCF, 0xCB, 0x97, 0xA9, 0x42, 0xE8,
                              0x9C, 0x71, 0x99, 0x94, 0x91, 0xE3, 0xAF, 0xAC};
// The read buffer of a file's tag boxes, as the writer reads them.
const uint32_t kTagReadBufferSize = 65536;
// A packet longer than this is not looked into.
const uint64_t kMaxXmpBytes = 16u << 20;

// Where the content of each XMP box of the tree lies in the file (offset,
// length).
void FindXmpBoxes(BoxList& list, std::vector<std::pair<uint64_t, uint64_t>>& out) {
  for (IBox* box : list) {
    const uint64_t header = box->GetHeaderSize() == 16 ? 16 : 8;
    if (box->GetSize() < header) continue;
    if (UnknownGuidBox* guid = dynamic_cast<UnknownGuidBox*>(box)) {
      uint8_t bytes[16];
      GuidToBytes(guid->GetGuid(), bytes);
      if (std::memcmp(bytes, kXmpGuid, 16) == 0 && box->GetSize() >= header + 16)
        out.push_back({box->GetOffset() + header + 16, box->GetSize() - header - 16});
    } else if (dynamic_cast<UnknownBox*>(box) && box->GetType() == FourCC(FCC("XMP_"))) {
      out.push_back({box->GetOffset() + header, box->GetSize() - header});
    } else if (BoxList* children = ChildrenOf(*box)) {
      FindXmpBoxes(*children, out);
    }
  }
}

bool IsXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

const char kRdfSpace[] = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";

// A property by its namespace and its name.
struct XmpName {
  std::string space;
  std::string name;
};

// An element open in the walk of a packet: the namespaces it binds, and
// where it stands: the rdf:RDF element, a description directly in it (a
// node that describes the file), or anything else.
struct OpenElement {
  enum Role { kOther, kRdf, kFileNode };
  std::string name;
  std::vector<std::pair<std::string, std::string>> spaces;  // prefix ("" for the default), namespace
  Role role = kOther;
};

// The namespace a prefix stands for where the walk is; empty when none.
std::string SpaceOf(const std::vector<OpenElement>& open, const std::string& prefix) {
  for (auto element = open.rbegin(); element != open.rend(); ++element)
    for (const auto& binding : element->spaces)
      if (binding.first == prefix) return binding.second;
  return std::string();
}

// A qualified name's namespace and name, by the bindings where the walk is;
// an unprefixed attribute is in no namespace.
XmpName Resolve(const std::vector<OpenElement>& open, const std::string& qualified, bool attribute) {
  const size_t colon = qualified.find(':');
  if (colon == std::string::npos)
    return {attribute ? std::string() : SpaceOf(open, std::string()), qualified};
  return {SpaceOf(open, qualified.substr(0, colon)), qualified.substr(colon + 1)};
}

// The file's own properties in an XMP packet: those of every description
// that stands directly in rdf:RDF, as its attributes (dc:title="...") or as
// its child elements (<dc:title>...). A property nested inside one of them
// (the fields of a structure, the descriptions of the source clips an
// editing program keeps in xmpMM:Pantry, xmpMM:History or
// xmpMM:Ingredients) is not the file's: other readers show it under the
// name of the property that holds it (exiftool's PantryTitle). The walk
// takes tags, attributes, comments, processing instructions and CDATA
// sections; an end tag closes the open element of its name (and those
// opened inside it), and text the walk cannot take ends it.
std::vector<XmpName> FilePropertiesOf(const std::string& packet) {
  std::vector<XmpName> properties;
  std::vector<OpenElement> open;
  const size_t n = packet.size();
  auto skipSpace = [&](size_t at) {
    while (at < n && IsXmlSpace(packet[at])) ++at;
    return at;
  };
  auto nameEnd = [&](size_t at) {
    while (at < n && !IsXmlSpace(packet[at]) && packet[at] != '>' && packet[at] != '/' && packet[at] != '=') ++at;
    return at;
  };
  size_t at = packet.find('<');
  while (at != std::string::npos && at < n) {
    const struct {
      const char* open;
      const char* close;
    } skipped[] = {{"<!--", "-->"}, {"<![CDATA[", "]]>"}, {"<?", "?>"}, {"<!", ">"}};
    bool skip = false;
    for (const auto& form : skipped) {
      if (packet.compare(at, std::strlen(form.open), form.open) != 0) continue;
      const size_t close = packet.find(form.close, at + std::strlen(form.open));
      if (close == std::string::npos) return properties;
      at = packet.find('<', close + std::strlen(form.close));
      skip = true;
      break;
    }
    if (skip) continue;
    if (packet.compare(at, 2, "</") == 0) {
      const std::string name = packet.substr(at + 2, nameEnd(at + 2) - at - 2);
      for (size_t i = open.size(); i > 0; --i)
        if (open[i - 1].name == name) {
          open.resize(i - 1);
          break;
        }
      const size_t close = packet.find('>', at);
      if (close == std::string::npos) return properties;
      at = packet.find('<', close + 1);
      continue;
    }
    // A start tag: its name, its attributes, then '>' or '/>'.
    OpenElement element;
    size_t i = nameEnd(at + 1);
    element.name = packet.substr(at + 1, i - at - 1);
    std::vector<std::pair<std::string, std::string>> attributes;
    bool empty = false;
    for (;;) {
      i = skipSpace(i);
      if (i >= n) return properties;
      if (packet[i] == '>') break;
      if (packet.compare(i, 2, "/>") == 0) {
        empty = true;
        ++i;
        break;
      }
      const size_t end = nameEnd(i);
      if (end == i) return properties;
      const std::string attribute = packet.substr(i, end - i);
      i = skipSpace(end);
      if (i >= n || packet[i] != '=') return properties;
      i = skipSpace(i + 1);
      if (i >= n || (packet[i] != '"' && packet[i] != '\'')) return properties;
      const size_t close = packet.find(packet[i], i + 1);
      if (close == std::string::npos) return properties;
      const std::string value = packet.substr(i + 1, close - i - 1);
      i = close + 1;
      if (attribute == "xmlns")
        element.spaces.push_back({std::string(), value});
      else if (attribute.compare(0, 6, "xmlns:") == 0)
        element.spaces.push_back({attribute.substr(6), value});
      else
        attributes.push_back({attribute, value});
    }
    at = packet.find('<', i + 1);
    const OpenElement::Role parent = open.empty() ? OpenElement::kOther : open.back().role;
    open.push_back(element);
    const XmpName self = Resolve(open, element.name, false);
    if (self.space == kRdfSpace && self.name == "RDF") {
      open.back().role = OpenElement::kRdf;
    } else if (parent == OpenElement::kRdf) {
      open.back().role = OpenElement::kFileNode;
      for (const auto& attribute : attributes) {
        XmpName property = Resolve(open, attribute.first, true);
        if (!property.space.empty() && property.space != kRdfSpace && attribute.first.compare(0, 4, "xml:") != 0)
          properties.push_back(property);
      }
    } else if (parent == OpenElement::kFileNode) {
      properties.push_back(self);
    }
    if (empty) open.pop_back();
  }
  return properties;
}

// True when a namespace URI is `space`: the same URI, or for a versioned
// namespace its start, a version (digits and dots), then '/'.
bool InSpace(const std::string& uri, const XmpSpace& space) {
  if (!space.versioned) return uri == space.uri;
  const size_t start = std::strlen(space.uri);
  if (uri.size() < start + 2 || uri.compare(0, start, space.uri) != 0 || uri.back() != '/') return false;
  for (size_t i = start; i + 1 < uri.size(); ++i)
    if (!(uri[i] >= '0' && uri[i] <= '9') && uri[i] != '.') return false;
  return true;
}

// True when a property's name is `name` as exiftool names it: exiftool
// names a property of a known namespace that its tables do not hold by its
// name with a capital first letter, so that "tiff:artist" is shown as
// Artist, as "tiff:Artist" is.
bool SameName(const std::string& property, const char* name) {
  auto upper = [](char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; };
  return !property.empty() && property.size() == std::strlen(name) && upper(property[0]) == upper(name[0]) &&
         property.compare(1, std::string::npos, name + 1) == 0;
}

}  // namespace

std::wstring SummaryFieldName(uint32_t id) {
  for (const auto& field : kFieldNames)
    if (field.id == id) return field.name;
  std::wstring letters;
  for (int i = 0; i < 4; ++i) {
    const wchar_t c = wchar_t((id >> (8 * i)) & 0xFF);
    letters.push_back(c >= 0x20 && c <= 0x7E ? c : L'?');
  }
  return letters;
}

bool ReadTagPlaces(MetaDataSet& set, BoxList& boxes, std::istream* file, bool keptCovers) {
  Get3gppMetaData(set, boxes).Apply();
  GetId3v2MetaData(set, boxes).Apply();
  GetiTunesMetaData items(set, boxes, file, keptCovers);
  items.Apply();
  GetQuickTimeMetaData(set, boxes).Apply();
  return items.LeftCover();
}

std::wstring PlaceMetaData::HeldInXmp() {
  if (!file_) return std::wstring();
  std::vector<std::pair<uint64_t, uint64_t>> boxes;
  FindXmpBoxes(boxes_, boxes);
  for (const auto& box : boxes) {
    if (box.second > kMaxXmpBytes) continue;
    std::string packet(size_t(box.second), '\0');
    file_->clear();
    file_->seekg(std::streamoff(box.first));
    if (!file_->read(&packet[0], std::streamsize(packet.size()))) continue;
    const std::vector<XmpName> properties = FilePropertiesOf(packet);
    for (const auto& field : kXmpFields) {
      bool held = false;
      for (const XmpName& property : properties)
        held = held || (InSpace(property.space, *field.space) && SameName(property.name, field.name));
      if (!set_.HasSummaryText(field.id) || !held) continue;
      std::wstring property;
      for (const char* c = field.name; *c; ++c) property.push_back(wchar_t(*c));
      return L"the file's XMP packet also holds its " + SummaryFieldName(field.id) + L" (" + field.space->prefix +
             L":" + property + L"), which other readers show and this writer does not change";
    }
  }
  return std::wstring();
}

NewTagPlaces NewTagPlacesFor(const std::wstring& path, bool freshRender) {
  if (UsesITunesTags(path)) return NewTagPlaces::kItemList;
  return freshRender ? NewTagPlaces::kItemListAssetsAndId3v2 : NewTagPlaces::kItemListAndId3v2;
}

namespace {

// True when the text read back is the one written: the same text, or for a
// track number the same number ("3/12" is read back as 3).
bool ReadsBackAsWritten(uint32_t id, const std::wstring& written, const std::wstring& back) {
  if (back == written) return true;
  return id == kSummaryTrack && !written.empty() && !back.empty() &&
         ParseLeadingNumber(back, 0xFFFF) == ParseLeadingNumber(written, 0xFFFF);
}

}  // namespace

bool PlaceMetaData::Apply() {
  changed_ = false;
  const std::string before = WrittenTreeBytes(boxes_);
  const bool placed = Place();
  changed_ = placed && (before.empty() || WrittenTreeBytes(boxes_) != before);
  return placed;
}

bool PlaceMetaData::Place() {
  why_.clear();
  if (!FindMoov(boxes_)) return false;
  why_ = HeldInXmp();
  if (!why_.empty()) return false;
  try {
    // Every place that holds a field takes its new value (or loses it).
    if (!PutQuickTimeMetaData(set_, boxes_).UpdateExistingItems() ||
        !PutiTunesMetaData(set_, boxes_, file_).UpdateExistingItems())
      return false;
    Put3gppMetaData assets(set_, boxes_);
    PutId3v2MetaData id3(set_, boxes_);
    if (!assets.UpdateExistingAssets()) {
      why_ = assets.Why();
      return false;
    }
    if (!id3.UpdateExistingFrames()) {
      why_ = id3.Why();
      return false;
    }
    // What the reader now gives: a field held somewhere gives its new value
    // back, or none once removed; a field it gives nothing for is held
    // nowhere, and goes where new fields go.
    MetaDataSet back, fresh;
    // Read without the file: an item left holding its value in the file
    // holds the value asked (else it was written) and reads back as none,
    // which adds no item where the field is held; a cover is not read.
    ReadTagPlaces(back, boxes_);
    for (const auto& text : set_.Texts()) {
      const std::wstring got = back.GetSummaryText(text.first);
      if (ReadsBackAsWritten(text.first, text.second, got)) continue;
      if (!got.empty()) {
        why_ = L"the file holds its " + SummaryFieldName(text.first) + L" where it reads back as \"" + got +
               L"\"" + (text.second.empty() ? L": it cannot be removed from there"
                                            : L": \"" + text.second + L"\" cannot be written there");
        return false;
      }
      fresh.SetSummaryText(text.first, text.second);
    }
    switch (places_) {
      case NewTagPlaces::kItemList:
        for (const auto& picture : set_.Pictures()) fresh.AddPicture(picture.second);
        return PutiTunesMetaData(fresh, boxes_, file_).Apply();
      case NewTagPlaces::kItemListAndId3v2: {
        if (!PutiTunesMetaData(fresh, boxes_, file_).Apply()) return false;
        // What only an ID3v2 tag carries: the pictures, the generic items,
        // the host's records.
        if (!Id3v2TagCarriesMoreThanTexts(set_)) return true;
        MetaDataSet carried(set_);
        carried.ClearTextsAndPictures();
        for (const auto& picture : set_.Pictures()) carried.AddPicture(picture.second);
        return PutId3v2MetaData(carried, boxes_).Apply();
      }
      case NewTagPlaces::kItemListAssetsAndId3v2: {
        // The item list every reader reads, and what such a render has
        // always carried: the texts as 3GPP assets, and an ID3v2 tag with
        // the texts and the rest. An asset takes only what it holds as
        // given (a date that is a year alone, a track number within the
        // album's byte), so that a later write of the field is never
        // refused for a place the render made.
        MetaDataSet assets, carried(set_);
        for (const auto& text : fresh.Texts())
          if (AssetHoldsAsGiven(text.first, text.second)) assets.SetSummaryText(text.first, text.second);
        carried.ClearTextsAndPictures();
        for (const auto& text : fresh.Texts()) carried.SetSummaryText(text.first, text.second);
        for (const auto& picture : set_.Pictures()) carried.AddPicture(picture.second);
        return PutiTunesMetaData(fresh, boxes_, file_).Apply() && Put3gppMetaData(assets, boxes_).Apply() &&
               PutId3v2MetaData(carried, boxes_).Apply();
      }
    }
    return false;
  } catch (const std::bad_alloc&) {
    why_.clear();
    return false;
  }
}

bool TagWriteChangesFile(const std::wstring& path, const MetaDataSet& set, bool* changes) {
  *changes = false;
  // As the writer reads the file: a stream for the boxes, which also gives
  // the content the tree leaves in the file (an XMP packet).
  ifstream in;
  in.open(path.c_str(), kTagReadBufferSize, kGenericRead, kFileShareRead, nullptr, kOpenExisting,
          kFlagsRandomAccess, nullptr);
  if (!in.is_open()) return false;
  BoxList* tree = nullptr;
  {
    BoxReader reader(in);
    tree = reader.ReadBoxesForMetaWrite();
  }
  if (!tree) return false;
  PlaceMetaData place(set, *tree, NewTagPlacesFor(path, false), &in);
  const bool applied = place.Apply();
  *changes = applied && place.Changed();
  DeleteBoxList(tree);
  return applied;
}

}  // namespace fileutil
