#pragma once
// A URL opener for tests: keeps every URL it is handed and answers as told
// (0, or a status with the reason "no browser").
#include <string>
#include <vector>

#include "platform/urlOpener.h"

namespace kdtest {

struct RecordingUrlOpener : kv::UrlOpener {
    std::vector<std::string> urls;
    int answer = 0;
    int openUrl(const std::string& url, std::string* error) override
    {
        urls.push_back(url);
        if (answer != 0 && error)
            *error = "no browser";
        return answer;
    }
};

} // namespace kdtest
