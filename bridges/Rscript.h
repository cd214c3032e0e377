#pragma once
// R: one long-lived child "R --vanilla --quiet --no-save" fed on its standard
// input. Every command travels as an R string literal to a small evaluator
// that runs it and answers its status on a line of its own (marked by a token
// chosen per child), so a failed command is reported with R's message. Values
// travel through a file written completely before R opens it, in the per-user
// temporary folder, under a name of its own, given to R as a string literal.
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

namespace rbridge {

// Where R commands go.
class Channel {
public:
    virtual ~Channel() = default;
    // Runs one R command; 0, or 266 with R's message as the pending text (256
    // when R stopped answering).
    virtual int run(const std::string& command) = 0;
};

// The channel in use: the R child, started on the first command; null puts it back.
Channel& channel();
void setChannel(Channel* c);

// The R child. Start answers 266 with "R is not found in this computer." when
// no R can be started.
class RProcess : public Channel {
public:
    explicit RProcess(std::string program = "R");
    ~RProcess() override;
    RProcess(const RProcess&) = delete;
    RProcess& operator=(const RProcess&) = delete;
    int run(const std::string& command) override;
    // R's printed output of the last command (without the status line).
    const std::string& output() const { return output_; }

private:
    int start();
    void stop();
    std::string program_;
    int pid_ = -1;
    int fd_ = -1;
    std::string token_;
    std::string buffer_, output_;
};

// The text as an R string literal, quotes included.
std::string rString(const std::string& text);
// Whether the text is a syntactic R name made of letters, digits, '.' and '_'.
bool isRName(const std::string& name);

// "rgb(%.2f,%.2f,%.2f,%.2f)" of 0..1 components.
std::string rColorString(double red, double green, double blue, double alpha);

// Sends count elements as the R variable name. Doubles and floats (turned into
// doubles) are read with readBin as double(); integers with their size and
// signedness (int 4 TRUE, 64-bit 8 TRUE, short 2 TRUE, unsigned short 2 FALSE,
// signed char 1 TRUE, unsigned char 1 FALSE). 256 for a name that is no R name
// or a file that cannot be written; else the first failing command's status.
int sendDoubles(const std::string& name, const double* values, std::int64_t count, bool invisible = false);
int sendInts(const std::string& name, const std::int32_t* values, std::int64_t count, bool invisible = false);
int sendBytes(const std::string& name, const std::uint8_t* values, std::int64_t count, bool invisible = false);
int sendIntegers(const std::string& name, const void* values, std::int64_t count, int size, bool isSigned,
                 bool invisible = false);

template <class T>
int sendValues(const std::string& name, const T* values, std::int64_t count, bool invisible = false)
{
    if constexpr (std::is_same_v<T, double>) {
        return sendDoubles(name, values, count, invisible);
    } else if constexpr (std::is_floating_point_v<T>) {
        std::vector<double> d(values, values + (count > 0 ? count : 0));
        return sendDoubles(name, d.data(), count, invisible);
    } else {
        static_assert(std::is_integral_v<T> && sizeof(T) <= 8);
        if constexpr (sizeof(T) >= 4 && std::is_unsigned_v<T>) {
            // R reads no unsigned integers wider than 16 bits: these travel as doubles.
            std::vector<double> d(values, values + (count > 0 ? count : 0));
            return sendDoubles(name, d.data(), count, invisible);
        } else {
            return sendIntegers(name, values, count, int(sizeof(T)), std::is_signed_v<T>, invisible);
        }
    }
}

} // namespace rbridge
