// The known names nearest to a misspelt one, for "did you mean" hints.
#pragma once

#include <string>
#include <vector>

namespace dorrit_tools {

// The names nearest to `word` (fewest single-letter edits, letter case
// ignored, at most about a third of the word changed), closest first, at
// most `most`; a name that starts with the word counts as near.
std::vector<std::string> Nearest(const std::string& word, const std::vector<std::string>& names,
                                 size_t most = 3);
// " (nearest: A, B)", or "" when nothing is near.
std::string NearestText(const std::string& word, const std::vector<std::string>& names);
// "; did you mean \"A\"?" for the nearest one, or "".
std::string DidYouMean(const std::string& word, const std::vector<std::string>& names);

}  // namespace dorrit_tools
