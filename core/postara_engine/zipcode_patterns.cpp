// The address searcher's patterns: cutting an address before its house number.
#include <string>
#include <string_view>

#include "core/postara_engine/zipcode_searcher.h"
#include "core/postara_engine/zipcode_searcher_internal.h"

namespace hojinavi::postara_engine {

using namespace zipcode_internal;

// ---------------------------------------------------------------------------
// Number removal

std::string ZipcodeSearcher::Patterns::_remove_number_from_address(std::string_view address, bool leave_chome) const {
  // Works in two stages: marker flags choose a single pattern, then the pattern's groups are glued
  // together, so text matched outside the groups drops out. When the chosen pattern fails to
  // match, the address comes back whole.
  const Patterns& p = *this;
  if (address.find_first_of("0123456789") == std::string_view::npos) {
    // Without a digit only the last rule can match, and only through 丁目.
    if (!contains(address, "丁目")) return std::string(address);
  }
  const bool ku = has_number_followed_by(address, "区");
  const bool jyo = has_number_followed_by(address, "条");
  const bool sen = has_number_followed_by(address, "線");
  // A bare 丁目 is enough here, while the other markers are tested together with a number.
  const bool chome = contains(address, "丁目");
  re2::StringPiece g1, g2, g3;
  auto three = [&](const RE2& re) {
    if (RE2::FullMatch(address, re, &g1, &g2, &g3)) return sp(g1) + sp(g2) + sp(g3);
    return std::string(address);
  };
  auto two = [&](const RE2& re) {
    if (RE2::FullMatch(address, re, &g1, &g2)) return sp(g1) + sp(g2);
    return std::string(address);
  };
  // Pairs of markers come before single ones, and the first true condition returns without trying
  // the rest. Were ku tested first, rn1 and rn2 could not be reached.
  if (ku && jyo) return three(p.rn1);
  if (ku && chome && leave_chome) return three(p.rn2);
  if (jyo && chome && leave_chome) return three(p.rn3);
  if (chome && leave_chome) return two(p.rn4);
  if (ku) return two(p.rn5);
  if (jyo) return two(p.rn6);
  if (sen) return two(p.rn7);
  // Also taken for an address whose marker is 丁目 alone when leave_chome is false.
  if (RE2::FullMatch(address, p.rn8, &g1)) return sp(g1);
  return std::string(address);
}

std::string ZipcodeSearcher::Patterns::_remove_number_from_kyoto_city_address(std::string_view address,
                                                                              bool leave_chome) const {
  const Patterns& p = *this;
  const bool jyo = first_number_followed_by(address, "条");
  const bool chome = has_number_followed_by(address, "丁目");
  const bool sujime = has_number_followed_by(address, "筋目");
  const RE2* re = nullptr;
  // Pairs again precede single markers. leave_chome chooses between ky1 and ky2, and between ky6
  // and ky7; with 丁目 and 筋目 but no 条 it has no influence, as ky4 is used either way.
  if (jyo && chome && leave_chome)
    re = &p.ky1;
  else if (jyo && chome)
    re = &p.ky2;
  else if (jyo && sujime)
    re = &p.ky3;
  else if (chome && sujime)
    re = &p.ky4;
  else if (jyo)
    re = &p.ky5;
  else if (chome && leave_chome)
    re = &p.ky6;
  else if (chome)
    re = &p.ky7;
  else if (sujime)
    re = &p.ky8;
  else
    re = &p.ky9;
  re2::StringPiece g1;
  if (RE2::FullMatch(address, *re, &g1)) return sp(g1);
  return std::string(address);
}

}  // namespace hojinavi::postara_engine
