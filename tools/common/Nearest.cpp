/*
 * Ranks candidate names by edit distance to a typed word and words the result as a hint. Both text
 * helpers go through Nearest, which compares lower-case copies but returns names in their own
 * spelling; a name identical to the word is not suggested.
 */
#include "tools/common/Nearest.h"

#include <algorithm>
#include <cctype>

namespace dorrit_tools {

namespace {

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Edits from a to b: insertions, deletions, substitutions and swaps of two
// neighbouring letters, each one edit.
size_t Distance(const std::string& a, const std::string& b) {
  const size_t n = a.size(), m = b.size();
  // d[i][j] is the distance between the first i letters of a and the first j of b, so column 0 is
  // all deletions and row 0 all insertions.
  std::vector<std::vector<size_t>> d(n + 1, std::vector<size_t>(m + 1));
  for (size_t i = 0; i <= n; ++i) d[i][0] = i;
  for (size_t j = 0; j <= m; ++j) d[0][j] = j;
  for (size_t i = 1; i <= n; ++i)
    for (size_t j = 1; j <= m; ++j) {
      const size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      // A swap costs one edit instead of two substitutions: "prot" against "port" gives 1.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  return d[n][m];
}

}  // namespace

std::vector<std::string> Nearest(const std::string& word, const std::vector<std::string>& names,
                                 size_t most) {
  const std::string w = Lower(word);
  // Words of up to 4 letters allow one edit, 5 to 7 two, 8 to 10 three.
  const size_t limit = std::max<size_t>(1, (w.size() + 1) / 3);
  std::vector<std::pair<size_t, std::string>> closest;
  for (const auto& name : names) {
    const std::string n = Lower(name);
    size_t d = Distance(w, n);
    // A prefix of three or more letters counts as at most one edit, so "addr" reaches "address"
    // although three letters are missing.
    if (w.size() >= 3 && n.compare(0, w.size(), w) == 0) d = std::min<size_t>(d, 1);
    if (d <= limit && d > 0) closest.emplace_back(d, name);
    if (d == 0 && name != word) closest.emplace_back(0, name);  // another letter case
  }
  // Stable, so equally near names keep the order of the list given.
  std::stable_sort(closest.begin(), closest.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> out;
  for (const auto& n : closest)
    if (out.size() < most && std::find(out.begin(), out.end(), n.second) == out.end())
      out.push_back(n.second);
  return out;
}

std::string NearestText(const std::string& word, const std::vector<std::string>& names) {
  const std::vector<std::string> closest = Nearest(word, names);
  if (closest.empty()) return "";
  std::string text = " (nearest: ";
  for (size_t i = 0; i < closest.size(); ++i) text += (i ? ", " : "") + closest[i];
  return text + ")";
}

std::string DidYouMean(const std::string& word, const std::vector<std::string>& names) {
  const std::vector<std::string> closest = Nearest(word, names, 1);
  return closest.empty() ? std::string() : "; did you mean \"" + closest[0] + "\"?";
}

}  // namespace dorrit_tools
