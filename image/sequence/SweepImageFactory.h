#pragma once
// The maker of the calcium-imaging sweep image: the image processing layer
// installs it at start; the file opening makes sweep images through it.
#include <functional>
#include <memory>

class SeqImage;
class SeqImageOffline;

// Empty until installed.
std::function<std::unique_ptr<SeqImageOffline>()>& sweepImageFactory();

// The sweep image's own background dialog: answers whether seq is a sweep image,
// with the dialog's status in status. Empty until installed.
std::function<bool(SeqImage& seq, int& status)>& sweepParamDialog();
