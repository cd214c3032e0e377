#pragma once
// The maker of the calcium-imaging sweep image: the image processing layer
// installs it at start; the file opening makes sweep images through it.
#include <functional>
#include <memory>

class SeqImageOffline;

// Empty until installed.
std::function<std::unique_ptr<SeqImageOffline>()>& sweepImageFactory();
