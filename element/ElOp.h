#pragma once
// ElOp: the base of every data element (images and A/D records alike).
//
// An element is one record of a data file: it knows which file and which byte
// position it came from, carries the 156-byte element header (size, kind code,
// byte order, data id, comment, version, time stamp), a byte buffer with its
// data, a dictionary of extra parameters, event marks and a cached list of the
// records of its data file. Derived classes extend the header up to headersize
// and override the virtual operations.
//
// A derived class usually overrides headerSize (and sets headersize to it in
// its constructor: the base constructor cannot reach the override),
// storedByteSize and dataByteSize, packHeader and unpackHeader (calling the
// base first for the 156 bytes, then its own header from byte 156),
// save_databuf and read_databuf, makeSeglistEntry, and the parameter-block
// operations (handling its own tags, then calling the base).
//
// Statuses: 0, 256 refused, 257 cancelled, 260 file I/O error, 261 end of the
// data, 263 disk full, 266 message stored, 270 not supported; negative values
// are file-system errors.
#include <bit>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "containers/geometry.h"
#include "containers/heapT.h"
#include "element/ElOpFile.h"
#include "platform/attributedText.h"
#include "platform/canvas.h"
#include "platform/host.h"
#include "platform/value.h"

class ElOp;

// Location of an element: its data file, the record's position and its data id.
struct ElOpInfo {
    std::int64_t value = -1;  // the element's fpos
    ElOpFile file;
    std::string name;         // the data id, at most 10 characters

    ElOpInfo() = default;
    explicit ElOpInfo(const ElOp* e);
    ElOpInfo(const ElOpInfo&) = default;
    ElOpInfo& operator=(const ElOpInfo&) = default;
};

class ElOp {
public:
    static constexpr int elementHeaderSize = 156;
    static constexpr int recordHeaderRoom = 1024;
    // Offsets of the element header fields.
    enum HeaderOffset {
        ofsSize = 0, ofsHeaderSize = 4, ofsKind = 6, ofsSizeHigh = 8, ofsVersion = 10,
        ofsTime = 12, ofs128 = 16, ofsDataId = 18, ofsComment = 28
    };
    static constexpr int dataIdLength = 10;
    static constexpr int commentLength = 128;
    static_assert(ofsDataId + dataIdLength == ofsComment);
    static_assert(ofsComment + commentLength == elementHeaderSize);
    // Appending a record above this size to a non-empty file is refused.
    static constexpr std::uint64_t concatenateLimit = 0xF8000000ull;

    // One event mark: a time point on the element's time axis, stored in its
    // parameter file (block 10000).
    struct EventMark {
        // The depth a mark gets when none was measured (also every mark of a
        // version-1 block): stored as this bit pattern, listed without a depth.
        static constexpr std::uint64_t noDepth = 0x0010000000000000ull;
        double time = 0;          // seconds
        std::uint64_t value = 0;  // kept and stored with the mark
        std::int64_t kind = 0;    // colour index, shown as kind + 1
        bool skip = false;        // drawn translucent, listed as skipped
        double depth = std::bit_cast<double>(noDepth);  // negative: no depth
        bool hasDepth() const { return depth >= 0 && std::bit_cast<std::uint64_t>(depth) != noDepth; }
    };
    // The element's event marks, with the hovered mark: selectedKind 1 a comment
    // mark, 0 an event mark; selectedIndex its position in its list (-1 none).
    // Rectangles and points are in the flipped coordinates of the plot view;
    // times in seconds, [t0, t1] spread over the rectangle's width. Main thread.
    struct EventMarks {
        ElOp* owner = nullptr;
        std::uint8_t selectedKind = 0;
        std::int32_t selectedIndex = -1;
        std::vector<EventMark> marks;
        std::size_t count() const { return marks.size(); }
        void append(const EventMark& m) { marks.push_back(m); }
        void deleteAll() { marks.clear(); }
        // The marks as the log and the plot text list them: "time marks [unit]",
        // then the owner's comment marks and these marks, times in the unit
        // (index -4 ps .. 3 d, else seconds); empty without marks.
        std::string logText(int unit) const;
        // Fills the arrows of the comment marks (colour 0) and the event marks
        // (colour kind, skipped ones at alpha 0.3) into the canvas (the current
        // one when none is given), the hovered mark last, brightened, with its
        // handles.
        void drawInRect(const rectT<double>& rect, double t0, double t1, kv::Canvas* canvas = nullptr) const;
        // The mark under the point: kind (1 comment, 0 event mark, unchanged on a
        // miss), position (-1 on a miss) and handle (0..6, -1 the arrow body).
        bool hitTest(const rectT<double>& rect, double x, double y, double t0, double t1, std::uint8_t& kind,
                     std::int32_t& position, std::int32_t& handle) const;
        // Hit test that also highlights the mark; its label and where to show it.
        bool hoverLabel(const rectT<double>& rect, double x, double y, double t0, double t1, std::string& label,
                        kv::CanvasPoint& anchor);
        // The hover label as the views show it: a pale yellow placard with its
        // top-left corner at the anchor, in Geneva 11.
        static void drawLabel(kv::Canvas& c, const std::string& label, kv::CanvasPoint anchor);
        // Reshaping every arrow by dragging one mark's handles: the sizes are
        // stored as the five "ElOp_EventMarks_*" fractions.
        bool beginDrag(const rectT<double>& rect, double x, double y, double t0, double t1) const;
        void dragTo(const rectT<double>& rect, double x, double y) const;
        void endDrag() const;
        bool hitTestForMenu(const rectT<double>& rect, double x, double y, double t0, double t1) const;
        // Lets the user pick the colour of the context-menu target's colour
        // index through the installed picker (nothing without one or on cancel).
        void chooseColor() const;
        static void setColor(const kv::Color& color, std::int64_t index);
        // The colour list ("ElOp_EventMarks_colors", else the 21 defaults), made
        // long enough to hold index (extended with dark grey and stored).
        static std::vector<kv::Color> colors(std::int64_t index);
        // Sends every mark as an arrow drawing command to Igor Pro through send;
        // 0, or the status of the first command that failed.
        int sendToIgor(int unit, const std::function<int(const std::string&)>& send) const;
        // The colour picker: the current colour in, the chosen one out (none on
        // cancel). Installed by the toolkit side.
        static std::function<std::optional<kv::Color>(const kv::Color&)>& colorPicker();
    };

    // One entry of the cached list of records of a data file.
    struct SeglistRec {
        ElOpInfo item;               // file position, data file, data id
        std::uint32_t recordSize = 0;
        std::int64_t recordTime = 0; // Unix seconds
        std::string dataId;
        std::string comment;
        std::string text3;
        std::vector<std::uint8_t> bytes;
    };

    // Parameter blocks: 32-bit length, 32-bit tag, payload.
    struct ExtraParams {
        struct Param {
            std::shared_ptr<const std::vector<std::uint8_t>> source;
            std::string title;
            std::uint32_t tag = 0;
            std::size_t start = 0;    // payload start in source
            std::size_t length = 0;   // payload bytes present
            std::size_t readPos = 0;
            bool littleEndian = true;
            const Param* enclosing = nullptr;
            kv::Value identifier;
            bool prefFlag = false;
            const std::uint8_t* payload() const { return source ? source->data() + start : nullptr; }
        };
    };
    using ParamList = std::vector<ExtraParams::Param>;

    ElOp();
    ElOp(std::uint16_t kind, std::int32_t version);
    ElOp(const ElOp&) = delete;
    ElOp& operator=(const ElOp&) = delete;

    // ---- Virtual operations, in the order of the class's table.
    virtual const kv::Value& extraParams() const { return pref_; }
    virtual void setExtraParams(const kv::Value& d) { pref_ = d; }
    virtual const kv::Value& externalFileParams() const { return extraParamInPacket_; }
    virtual bool hasExternalFileParams() const { return extraParamInPacket_.size() != 0; }
    virtual ~ElOp();
    virtual void resetIdentity() { resetIdentityBase(); }
    virtual int headerSize() const { return 1024; }
    virtual std::uint64_t dataByteSize() const { return storedByteSize(); }
    virtual std::uint64_t storedByteSize() const { return 0; }
    // The fewest bytes the data of a record may take in its file (less than
    // storedByteSize for data kept compressed); bounds a record before loading.
    virtual std::uint64_t minimumStoredByteSize() const { return storedByteSize(); }
    virtual std::uint64_t packedSize() const { return std::uint64_t(headersize) + storedByteSize() + 4; }
    virtual int isLocked() const { return 0; }
    virtual int allocateData();
    virtual void releaseData();
    virtual bool isRecordCurrent() const { return header_overwritable; }
    // The folder the element's save panels open in: its data file's; empty
    // when it has none.
    virtual std::string exportFolder() const;
    virtual bool hasCurrentRecord() const { return header_overwritable; }
    virtual bool isModified() const { return saveBackHeaderNeeded_; }
    virtual int saveBackHeader(bool disable);
    virtual void setLoaded(bool loaded);
    virtual bool hasNoData() const { return !elopDatabuf.data() || elopDatabuf.count() == 0; }
    virtual const char* fileExtension() const { return "dat"; }
    virtual void setFile(const ElOpFile& f);
    virtual int saveAs(ElOpFile& file, bool selectPrompt, bool* compress = nullptr, int* jpegQuality = nullptr);
    // Lets the user choose the data file the record is saved into (the save
    // panel on a copy of its file); the chosen file becomes the record's and the
    // record takes the file's last data id (none for a new file, so that the
    // next id starts the file's numbering). 0, or the panel's 257.
    int chooseDataFile(bool selectPrompt);
    virtual std::string commentText() const { return std::string(); }
    // The times in seconds of the marks written into the comment ("mark" with a
    // number and a unit, as "mark1234msec"), in text order.
    std::vector<double> commentMarkTimes() const;
    // Appends "mark<time><unit>" (the unit's second name; a blank first when the
    // comment is not empty); 256 and no change when the comment would pass 127
    // characters.
    int appendCommentMark(int unit, double seconds);
    // Deletes every comment mark whose unit is recognised (with one blank after it).
    void removeCommentMarks();
    virtual void packHeader(std::uint8_t* buffer);
    virtual int unpackHeader(const std::uint8_t* buffer);
    virtual int save_databuf(ElOpFile& f);
    virtual int read_databuf(ElOpFile& f);
    // mode 0 from the first record, 1 from fpos, 2 from the last record, other
    // from the open fork's position; count records forward (> 0) or back (< 0).
    // keepOpen reads through the already open loadFile.
    virtual int readFromDataFile(int mode, int count, bool keepOpen, std::uint8_t* headerBuffer = nullptr);
    virtual int loadRecord(int mode, int count, bool keepOpen);
    // The first steps of a load: releases the data, opens loadFile (unless
    // keepOpen; resolving the file's reference first when asked), reads the
    // record's header and checks that the record lies inside the file, so a
    // lying size never sizes an allocation. On failure loadFile is closed again
    // (unless keepOpen) and the data are released.
    // An element whose loads fill its buffer (or clear what they do not fill)
    // keeps a buffer of the record's size through it.
    int openRecordForLoad(int mode, int count, bool keepOpen, bool resolveReference = false);
    // What the element checks of its record's data block before the data get
    // memory, the header read and the record known to lie inside the file
    // (the fork's mark may be moved): 0, or why the record cannot be loaded.
    virtual int checkBlockBeforeAllocation(ElOpFile&) { return 0; }
    virtual bool loadKeepsBuffer() const { return false; }
    // Ends a failed load: closes loadFile (unless keepOpen), releases the data
    // and answers the status.
    int abandonLoad(int status, bool keepOpen);
    // mode 2 appends a new record at the end of the data file, mode 1 writes the
    // header back over the element's record; then the parameter file.
    virtual int saveToDataFile(int mode);
    virtual long dataIDNumber();
    virtual long ownDataIdNumber() const;
    // The four characters a data id ends in for the number n, as
    // ownDataIdNumber reads them: "0001" ... "9999", "a000" ... "z999" for
    // 10000 ... 35999, "A000" ... "Z999" for 36000 ... 61999; empty beyond.
    static std::string dataIdNumberCode(long n);
    virtual std::vector<std::unique_ptr<SeglistRec>>& segmentList() { return seglist_; }
    virtual int makeSeglistEntry(SeglistRec& entry, const ElOpInfo& location, const std::uint8_t* header);
    virtual bool hasExtraParams() const { return eventMarks.count() > 0; }
    virtual bool paramFilesInFolder() const { return false; }
    virtual int paramFileLocation(ElOpFile& file, bool create);
    virtual int saveParamFile(ElOpFile& f);
    // Writes the parameter blocks to pf through a temporary file beside it, renamed over it.
    int writeParamFileAt(ElOpFile& pf);
    // "Parameter file of this image segment": a save panel for a ".kvprm" file,
    // then the element's parameter blocks written to it. 0, 257 when the user
    // cancels, or the status of writing the file (a file of that name stays as
    // it was when the new one cannot be written whole).
    int exportParamsDialog(const std::string& titleSuffix);
    virtual int loadParamFile(const ElOpFile* file, int blockId);
    // The parameter file whose blocks loadParamFile is applying (empty
    // otherwise): the blocks that name other files look for them beside it.
    const std::string& paramFileBeingApplied() const { return paramFileBeingApplied_; }
    virtual void labelParamBlocks(ParamList& blocks);
    virtual int applyParamBlock(const ExtraParams::Param& block, bool flag);
    virtual std::string paramBlockTitle(std::uint32_t tag) const;

    // ---- Identity and data ids.
    void resetIdentityBase();
    int compareDataId(const char* pattern) const;
    int makeNextDataId();
    std::string dataIdString(const char* text, bool makeFromTime);
    std::string dataId() const { return data_id; }
    void setComment(const std::string& text);
    // The pasteboard item of the element's location: its data file's URL (as a
    // keyed archive), its record position as text and its data id, under the
    // application identifier followed by ".ElOpInfo.url", ".ElOpInfo.fpos" and
    // ".ElOpInfo.dataid".
    kv::host::PasteboardWriter pasteboardItem() const;
    // The time stamp field: local time of 1904-01-01 00:00:00 in Unix seconds.
    static std::int64_t epoch1904();

    // ---- Data files.
    int findDataId(const char* id, bool restore);
    std::string fileDataID();
    void setFilePath(const std::string& path);
    // The first free automatic name of the day for the data file; without one
    // the file stays as it was and the answer is 266 with the sentence stored.
    int assignAutoFileName();
    int rebuildSegmentList();
    // A packet of the data file for the packet choice: its position and the
    // text "<data id> <hh:mm:ss> <comment>" (at most 128 bytes).
    struct PacketDescription {
        std::int64_t position = 0;
        std::string text;
    };
    // Every record of the data file that passes the filter (a predicate on its
    // header), in file order: 0, 256 without a data file, or a file error.
    int listPackets(std::vector<PacketDescription>& packets,
                    const std::function<bool(const std::uint8_t*)>& filter = {});
    // The packet choice ("DialogElOpSelectPacket"), installed by the toolkit
    // side: the chosen packets' positions in row order; 0, or 257 cancelled.
    using PacketChooser = std::function<int(ElOp& element, const std::vector<PacketDescription>& packets,
                                            bool single, std::vector<std::int64_t>& chosen)>;
    static PacketChooser& packetChooser();
    // Lists the packets and lets the user choose: 0, 257, the listing's error,
    // or 270 without a packet choice.
    int selectPackets(std::vector<std::int64_t>& positions, bool single);
    // Appends records the user chooses to another data file (created with the
    // codes when missing; one of other codes is appended to only after asking).
    // 0, 256, 257, 260, or an allocation or file error.
    int appendSegmentsTo(const ElOpFile& destination, std::uint32_t creator, std::uint32_t type);
    // The copying step: the records at the positions, in order, to the end of
    // the destination. A copy that fails leaves the destination as it was.
    int appendRecordsTo(const ElOpFile& destination, const std::vector<std::int64_t>& positions);
    // The byte length of the record whose header starts at the file's mark (the
    // size word's rule, recordSizeOf); -1 when the header cannot be read.
    static std::int64_t recordLengthAt(ElOpFile& file);
    SeglistRec* currentSeglistRec(bool useCached);
    // The record size and trailer flag of a header by the legacy size rule.
    static std::uint64_t recordSizeOf(const std::uint8_t* header, bool* hasTrailer = nullptr);
    static bool isLegacyAdHeader(const std::uint8_t* header);
    // Whether records may be appended to the file: it is empty or missing, or
    // its first and last records are whole records of a data file (header and
    // size words agree). Any other file, whatever its extension, is not.
    static bool holdsRecords(const ElOpFile& file);
    // The refusal to append to a file that is not a data file (266).
    static int notADataFile(const ElOpFile& file);
    // Why the record at pos (the first for a negative pos) of a data file
    // cannot be read, as a sentence that names no file: the file ends inside
    // the record's header or the record, the record does not end where its
    // header says, or what it holds is no record's.
    static std::string recordDamage(const ElOpFile& file, std::int64_t pos);

    // Splits bytes into parameter blocks (with an element, labels them).
    static void parseExternalParamBlocks(ParamList& blocks, std::shared_ptr<const std::vector<std::uint8_t>> bytes,
                                         ElOp* element, bool readPreference);
    static void freeExternalParamBlocks(ParamList& blocks) { blocks.clear(); }

    // The reader of legacy A/D record headers, installed by the A/D records;
    // without it such records cannot be read (270).
    using LegacyHeaderReader = int (*)(ElOp& element, const std::uint8_t* header1024);
    static LegacyHeaderReader legacyHeaderReader;
    // Told to every window when an element released its data (the element is
    // the message's object reference and first argument).
    static constexpr std::int64_t msgElementReleasedData = 31054;

    // ---- Fields, in declaration order.
    std::int64_t fpos = -1;
    std::int32_t headersize = 1024;
    kv::Value pref_;
    std::uint64_t packetSizeInFile_ = 0;
    // While the header of a record read from a data file is unpacked: the bytes
    // from the record's start to the end of its file (-1 otherwise), so that a
    // count in the header is checked against them before it sizes an allocation.
    std::int64_t recordRoomInFile_ = -1;
    ElOpFile datafile;
    kv::Value extraParamInPacket_;
    char data_id[dataIdLength + 1] = {};
    char comment[commentLength] = {};
    std::int32_t exp_time = 0;
    std::uint16_t exp_time_subsec = 0;
    bool databuf_valid = false;
    bool header_overwritable = false;
    bool is_old_version = false;
    std::uint8_t dataversion[2] = {0, 0};
    std::int32_t mode = 0;
    heapT<unsigned char> elopDatabuf;
    bool criticalPeriodFlag = false;
    bool saveBackHeaderNeeded_ = false;
    bool keepBufferOnRelease_ = false;  // a load releases the data but keeps the storage
    // Set on a record that only its loader holds, which no window shows: its
    // releases tell no window (a worker releasing it does not wait for the main
    // thread, which may be waiting for that worker).
    bool shownInNoWindow = false;
    // Set on an element that only walks a file's record headers (to list the
    // records, or to find the next one to load): its header reads leave the
    // records' parameter files unread, and its marks as they are.
    bool readsHeadersOnly = false;
    bool wasSavedBackInDestructor = false;
    bool fileWriteProtectAlermed = false;
    bool isElopFormatFile_ = true;
    bool isIntel = true;
    ElOpFile loadFile;
    bool saveNeededFlag = false;
    EventMarks eventMarks;
    std::vector<std::unique_ptr<SeglistRec>> seglist_;
    SeglistRec* thisSeglistRecCache = nullptr;
    bool isSeglistComplete = false;

    std::uint16_t kindCode() const { return std::uint16_t(dataversion[0] | (dataversion[1] << 8)); }

protected:
    int readTrailer(ElOpFile& f);
    int writeTrailer(ElOpFile& f);
    int appendRecord(std::uint8_t* buffer);
    int writeBackHeader(std::uint8_t* buffer);
    int stepForward(ElOpFile& f, std::int64_t& pos, std::int64_t fileSize);
    void destroyBase();

private:
    std::string paramFileBeingApplied_;
};

// The time code of a time stamp (seconds since 1970, 1/65535-second fraction)
// in local time: last year digit, month '1'-'9','A'-'C', day '1'-'9','A'-'V',
// hour, minute, second and tenths ("%01.0f", so a fraction of 0.95 s or more
// gives "10" and the code has 11 characters).
std::string sequenceTimeCode(std::int64_t seconds, std::uint16_t fraction);
