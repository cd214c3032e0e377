#pragma once
// Helpers of the layout window tests: a saved layout opened again, and the
// pictures of a PDF file as poppler's pdfimages lists them.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "layout/LayoutWindow.h"
#include "platform/testing/kdtest.h"

// The package opened by the program's open-file road, in a window of its own
// (the front layout window, so other layout windows are hidden first); its
// document holds count elements. None, with the failure, when it does not.
inline LayoutWindowT* openedAgain(const std::string& package, std::size_t count)
{
    if (const int st = openLayoutFileWindow(package)) {
        ADD_FAILURE() << package << " opens with " << st;
        return nullptr;
    }
    LayoutWindowT* w = frontLayoutWindow();
    if (!w || !w->document || w->document->elements.size() != count) {
        ADD_FAILURE() << package << " opens with " << (w && w->document ? w->document->elements.size() : 0)
                      << " elements, not " << count;
        return nullptr;
    }
    return w;
}

inline std::vector<std::string> wordsOf(const std::string& text)
{
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string w; in >> w;)
        words.push_back(w);
    return words;
}

// The rows of pdfimages -list below its two header lines, each as its words
// (page, num, type, width, height, color, ...).
inline std::vector<std::vector<std::string>> imageRows(const std::string& pdf)
{
    std::istringstream in(kdtest::commandOutput("pdfimages -list '" + pdf + "' 2>/dev/null"));
    std::vector<std::vector<std::string>> rows;
    std::string line;
    for (int n = 0; std::getline(in, line); ++n)
        if (n >= 2 && !line.empty())
            rows.push_back(wordsOf(line));
    return rows;
}
