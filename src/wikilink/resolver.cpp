/*
 * Builds the default destination: target "Note" with fragment "Top" gives "Note.html#Top", the
 * fragment alone "#Top".
 */
#include "wikilink/resolver.h"

namespace wikilink {

Result<std::string> DefaultResolver::ResolveWikilink(const Node& node) const {
  Result<std::string> r;
  // Six is ".html" plus "#".
  r.value.reserve(node.Target.size() + node.Fragment.size() + 6);
  if (!node.Target.empty()) {
    r.value.append(node.Target);
    r.value.append(".html");
  }
  if (!node.Fragment.empty()) {
    r.value.push_back('#');
    r.value.append(node.Fragment);
  }
  return r;
}

}  // namespace wikilink
