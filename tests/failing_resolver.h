// A wiki-link resolver that always fails, for the tests of conversion errors.
#pragma once
#include "wikilink/resolver.h"

class FailingResolver final : public wikilink::Resolver {
 public:
  Result<std::string> ResolveWikilink(const wikilink::Node&) const override {
    Result<std::string> r;
    r.err = Error::make("no such page");
    return r;
  }
};
