// Tree walking through the visitor.
#include "boxtree.h"

#include <sstream>
#include <type_traits>

#include "boxfault.h"

namespace fileutil {

namespace {

// Finds a box's children by double dispatch: each Visit calls Find, and the overload chosen at
// compile time depends on whether the visited class derives from IContainerBox, so non-containers
// leave `children` null.
class ChildFinder : public IBoxVisitor {
 public:
#define FILEUTIL_VISIT_DEF(C) \
  uint32_t Visit(C& box) override { return Find(box); }
  FILEUTIL_BOX_CLASSES(FILEUTIL_VISIT_DEF)
#undef FILEUTIL_VISIT_DEF
  BoxList* children = nullptr;

 private:
  template <class T>
  typename std::enable_if<std::is_base_of<IContainerBox, T>::value, uint32_t>::type Find(T& box) {
    children = &box.Children();
    return 1;
  }
  template <class T>
  typename std::enable_if<!std::is_base_of<IContainerBox, T>::value, uint32_t>::type Find(T&) {
    return 0;
  }
};

// Pre-order: the callback sees each box before its children, whose depth is one more; nothing here
// limits the recursion depth.
void Walk(BoxList& boxes, const BoxTreeCallback& callback, unsigned depth) {
  for (IBox* box : boxes) {
    callback(*box, depth);
    if (BoxList* children = ChildrenOf(*box)) Walk(*children, callback, depth + 1);
  }
}

}  // namespace

BoxList* ChildrenOf(IBox& box) {
  ChildFinder finder;
  box.Accept(finder);
  return finder.children;
}

void WalkBoxTree(BoxList& boxes, const BoxTreeCallback& callback) { Walk(boxes, callback, 0); }

namespace {

// Whether a chunk offset table ('stco' or 'co64') somewhere in `boxes` lists
// a chunk.
bool ListsAChunk(BoxList& boxes) {
  bool found = false;
  // Walks the whole tree even after a chunk is found; `found` only ever turns true.
  WalkBoxTree(boxes, [&](IBox& box, unsigned) {
    if (const IChunkOffsetBox* chunks = dynamic_cast<const IChunkOffsetBox*>(&box))
      found = found || chunks->GetChunkCount() != 0;
  });
  return found;
}

// The box FirstFragmentBox names, and whether the file holds fragments
// ('moof' or 'mfra' boxes) or only announces them.
IBox* FindFragmentBox(BoxList& boxes, bool& holdsFragments) {
  IBox* extends = nullptr;  // the 'mvex' of 'moov'
  IBox* movie = nullptr;
  holdsFragments = false;
  // Stops at the first top-level 'moof' or 'mfra'. Example: moov(mvex), moof answers the 'mvex';
  // moof, moov answers the 'moof'.
  for (IBox* box : boxes) {
    const FourCC type = box->GetType();
    if (type == FourCC("moof") || type == FourCC("mfra")) {
      holdsFragments = true;
      return extends ? extends : box;
    }
    // Only the first 'moov' holding an 'mvex' is searched; later ones are passed over once
    // `extends` is set.
    if (type != FourCC("moov") || extends) continue;
    if (BoxList* children = ChildrenOf(*box))
      for (IBox* child : *children)
        if (child->GetType() == FourCC("mvex")) {
          extends = child;
          movie = box;
          break;
        }
  }
  // Reached without any 'moof' or 'mfra': the 'mvex' counts only when no chunk offset table
  // anywhere under its 'moov' lists a chunk.
  if (!extends) return nullptr;
  BoxList* tracks = ChildrenOf(*movie);
  return tracks && ListsAChunk(*tracks) ? nullptr : extends;
}

}  // namespace

IBox* FirstFragmentBox(BoxList& boxes) {
  bool holdsFragments = false;
  return FindFragmentBox(boxes, holdsFragments);
}

std::wstring DescribeFragmentedTree(BoxList& boxes) {
  bool holdsFragments = false;
  // `holdsFragments` picks between the two wordings below: fragments actually present, or only
  // announced by an 'mvex' whose tables list no unit.
  const IBox* fragment = FindFragmentBox(boxes, holdsFragments);
  if (!fragment) return std::wstring();
  std::wostringstream why;
  why << L"a fragmented MP4 file ('" << fragment->GetType() << L"' at byte " << GroupedNumber(fragment->GetOffset());
  if (holdsFragments)
    why << L"), which is not taken: its units lie in fragments, which are not read, and its fragments hold file "
           L"offsets a rewrite does not follow";
  else
    why << L", and no fragment), which is not taken: the tables of its 'moov' list no unit, and its units lie in "
           L"fragments outside it, which are not read";
  return why.str();
}

}  // namespace fileutil
