#include "pattern/prefilter.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <utility>

#include "pattern/literal_facts.h"

namespace {

// The facts of a part of the tree (literal_facts.h). A pattern that parsed
// holds no operator beyond these.
LiteralFacts facts_of(const PatternNode& node) {
  using Kind = PatternNode::Kind;
  switch (node.kind) {
    case Kind::kByte:
      return one_byte_of(node.bytes);
    case Kind::kLineStart:
    case Kind::kLineEnd:
      // No byte, at some places only. Inside a pattern nothing is made of
      // that; the anchors at its ends are handled by Prefilter below.
      return LiteralFacts{};
    case Kind::kSequence:
    case Kind::kAlternation: {
      std::vector<LiteralFacts> parts;
      for (const PatternNode& child : node.children) {
        parts.push_back(facts_of(child));
      }
      return node.kind == Kind::kSequence ? sequence_of(parts) : alternation_of(parts);
    }
    case Kind::kRepeat:
      return repeat_of(facts_of(node.children[0]), node.min, node.max);
  }
  return LiteralFacts{};
}

}  // namespace

bool meets(std::string_view subject, const Condition& condition) {
  for (const std::string& t : condition.texts) {
    bool here = false;
    switch (condition.place) {
      case Place::kStart:
        here = subject.starts_with(t);
        break;
      case Place::kEnd:
        here = subject.ends_with(t);
        break;
      case Place::kWhole:
        here = subject == t;
        break;
      case Place::kAnywhere:
        here = subject.find(t) != std::string_view::npos;
        break;
    }
    if (here) {
      return true;
    }
  }
  return false;
}

Prefilter::Prefilter(const PatternNode& tree) {
  // The pattern's top level: a leading "^" ties a match to the subject's
  // start and a trailing "$" to its end (the subject has no newline).
  std::vector<PatternNode> pieces;
  if (tree.kind == PatternNode::Kind::kSequence) {
    pieces = tree.children;
  } else {
    pieces.push_back(tree);
  }
  const bool at_start = !pieces.empty() && pieces.front().kind == PatternNode::Kind::kLineStart;
  if (at_start) {
    pieces.erase(pieces.begin());
  }
  const bool at_end = !pieces.empty() && pieces.back().kind == PatternNode::Kind::kLineEnd;
  if (at_end) {
    pieces.pop_back();
  }
  std::vector<LiteralFacts> parts;
  for (const PatternNode& piece : pieces) {
    parts.push_back(facts_of(piece));
  }
  const LiteralFacts middle = sequence_of(parts);

  if (middle.exact) {
    kind_ = Kind::kExact;
    const Place place = at_start && at_end ? Place::kWhole
                        : at_start         ? Place::kStart
                        : at_end           ? Place::kEnd
                                           : Place::kAnywhere;
    conditions_.push_back({place, middle.texts});
  } else {
    if (at_end && rules_out(middle.ends)) {
      conditions_.push_back({Place::kEnd, middle.ends});
    }
    if (at_start && rules_out(middle.starts)) {
      conditions_.push_back({Place::kStart, middle.starts});
    }
    // Required texts, unless a condition above already makes sure of them
    // (each of its texts holds one: ".xvideos.com/" at the end, "/" in
    // "ab/" and "d/"). A second set from elsewhere in the pattern only when
    // it is long enough to rule out subjects on its own:
    // "^http://(img|content).{1,2}.catalog" needs "catalog" as well as its
    // beginning.
    auto is_new = [&](const LiteralSet& texts) {
      return std::none_of(conditions_.begin(), conditions_.end(), [&](const Condition& c) {
        return std::all_of(c.texts.begin(), c.texts.end(), [&](const std::string& t) {
          return std::any_of(texts.begin(), texts.end(), [&](const std::string& part) {
            return t.find(part) != std::string::npos;
          });
        });
      });
    };
    if (rules_out(middle.texts) && is_new(middle.texts)) {
      conditions_.push_back({Place::kAnywhere, middle.texts});
    }
    if (rules_out(middle.also) && is_new(middle.also) &&
        std::all_of(middle.also.begin(), middle.also.end(),
                    [](const std::string& s) { return s.size() >= 3; })) {
      conditions_.push_back({Place::kAnywhere, middle.also});
    }
    kind_ = conditions_.empty() ? Kind::kNone : Kind::kRequired;
  }
  for (const Condition& c : conditions_) {
    if (c.place == Place::kAnywhere) {
      finders_.emplace_back(c.texts);
    }
  }
}

Prefilter::Answer Prefilter::check(std::string_view subject) const {
  // A NUL byte is rare, so the subject is cut at one only where an answer
  // depends on it. A text at the start, or one anywhere, that the whole
  // subject lacks, the part before a NUL lacks too: those rule it out as it
  // is. A text at the end or the whole subject, and a match by a text
  // anywhere (which might stand after a NUL), are decided on the part
  // before the NUL.
  std::string_view searched = subject;
  bool cut = false;
  auto searched_now = [&] {
    if (!cut) {
      searched = searched_part(subject);
      cut = true;
    }
    return searched;
  };
  std::size_t finder = 0;
  for (const Condition& c : conditions_) {
    bool holds = false;
    switch (c.place) {
      case Place::kStart:
        holds = meets(subject, c);
        break;
      case Place::kAnywhere:
        holds = finders_[finder++].found_in(subject);
        break;
      case Place::kEnd:
      case Place::kWhole:
        holds = meets(searched_now(), c);
        break;
    }
    if (!holds) {
      return Answer::kNoMatch;
    }
  }
  if (kind_ != Kind::kExact) {
    return Answer::kSearch;
  }
  if (conditions_[0].place == Place::kAnywhere && searched_now().size() != subject.size()) {
    return finders_[0].found_in(searched) ? Answer::kMatch : Answer::kNoMatch;
  }
  return Answer::kMatch;
}

std::string_view searched_part(std::string_view subject) {
  if (subject.empty()) {
    return subject;  // its data() may be null, which memchr must not see
  }
  const void* nul = std::memchr(subject.data(), '\0', subject.size());
  if (nul == nullptr) {
    return subject;
  }
  return subject.substr(0,
                        static_cast<std::size_t>(static_cast<const char*>(nul) - subject.data()));
}

const std::vector<std::string>& Prefilter::texts_at(std::initializer_list<Place> places) const {
  static const std::vector<std::string> kNone;
  for (const Place place : places) {
    for (const Condition& c : conditions_) {
      if (c.place == place) {
        return c.texts;
      }
    }
  }
  return kNone;
}

const std::vector<std::string>& Prefilter::endings() const {
  return texts_at({Place::kEnd, Place::kWhole});
}

const std::vector<std::string>& Prefilter::beginnings() const {
  return texts_at({Place::kStart, Place::kWhole});
}

const std::vector<std::string>& Prefilter::contained() const {
  return texts_at({Place::kAnywhere, Place::kWhole, Place::kEnd, Place::kStart});
}
