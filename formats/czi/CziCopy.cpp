#include "formats/czi/CziCopy.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <unistd.h>

#include <pugixml.hpp>

#include "platform/fileIO.h"

CopyCziBase::CopyCziBase(std::shared_ptr<czi::Reader> reader, std::shared_ptr<czi::Writer> writer,
                         ProgressCallback progress)
    : reader_(std::move(reader)), writer_(std::move(writer)), progress_(std::move(progress))
{
}

kvStatus CopyCziBase::compressSubBlock(const czi::Bitmap&, std::vector<std::uint8_t>&, czi::CompressionMode&)
{
    return errorf("The method or operation is not implemented.");
}

kvStatus CopyCziBase::copySubBlock(const czi::SubBlock& block, const std::vector<std::uint8_t>& data,
                                   std::int32_t rawCompression)
{
    czi::SubBlockInfo info = block.info;
    info.rawCompression = rawCompression;
    // the M index only for a tile at full resolution
    info.hasM = block.info.hasM && info.physicalWidth == info.logicalRect.w && info.physicalHeight == info.logicalRect.h;
    if (!info.hasM)
        info.mIndex = 0;
    return writer_->addSubBlock(info, data, block.metadata, block.attachment);
}

kvStatus CopyCziBase::Run(bool& completed)
{
    completed = true;
    auto report = [this](std::int32_t phase, std::int32_t current, std::int32_t total) {
        return !progress_ || progress_(ProgressInfo{phase, current, total});
    };
    const std::int32_t total = std::int32_t(reader_->subBlocks().size());
    report(1, 0, total);
    for (std::size_t i = 0; i < reader_->subBlocks().size(); ++i) {
        czi::SubBlock block;
        if (kvStatus st = reader_->readSubBlock(i, block))
            return st;
        Action action = copyUnchanged;
        if (kvStatus st = chooseAction(block.info, action))
            return st;
        const czi::CompressionMode mode = block.info.compression();
        using M = czi::CompressionMode;
        if (action == compress && mode != M::UnCompressed && mode != M::JpgXr && mode != M::Zstd0 && mode != M::Zstd1)
            action = copyUnchanged;
        if (action == decompress && mode != M::JpgXr && mode != M::Zstd0 && mode != M::Zstd1)
            action = copyUnchanged;
        kvStatus st = 0;
        if (action == copyUnchanged) {
            st = copySubBlock(block, block.data, block.info.rawCompression);
            ++unchanged;
        } else {
            czi::Bitmap bitmap;
            st = czi::Reader::decode(block, bitmap);
            if (st == 0 && action == compress) {
                std::vector<std::uint8_t> out;
                czi::CompressionMode used = M::Zstd0;
                st = compressSubBlock(bitmap, out, used);
                if (st == 0)
                    st = copySubBlock(block, out, czi::compressionModeToCompressionIdentifier(used));
                ++compressed;
            } else if (st == 0) {
                st = copySubBlock(block, bitmap.data, 0);
                ++decompressed;
            }
        }
        if (st != 0)
            return st;
        if (!report(1, std::int32_t(i + 1), total)) {
            completed = false;
            return 0;
        }
    }
    report(2, 0, -1);
    for (std::size_t i = 0; i < reader_->attachments().size(); ++i) {
        std::vector<std::uint8_t> data;
        if (kvStatus st = reader_->readAttachment(i, data))
            return st;
        czi::AttachmentInfo a = reader_->attachments()[i];
        a.contentFileType = a.contentFileType.substr(0, 8);
        a.name = a.name.substr(0, 80);
        if (kvStatus st = writer_->addAttachment(a, data))
            return st;
        if (!report(2, std::int32_t(i + 1), -1)) {
            completed = false;
            return 0;
        }
    }
    if (!report(3, 0, 1)) {
        completed = false;
        return 0;
    }
    std::string xml;
    if (kvStatus st = reader_->readMetadata(xml))
        return st;
    metadataHook(xml);
    if (kvStatus st = writer_->writeMetadata(xml))
        return st;
    completed = report(3, 1, 1);
    return 0;
}

bool CopyCziBase::setCompressionNote(std::string& xml, const char* text)
{
    pugi::xml_document doc;
    if (xml.empty())
        doc.append_child("ImageDocument");
    else if (!doc.load_buffer(xml.data(), xml.size()))
        return false;
    pugi::xml_node n = doc.document_element();
    for (const char* name : {"Metadata", "Information", "Image", "CurrentCompressionParameters"}) {
        pugi::xml_node c = n.child(name);
        n = c ? c : n.append_child(name);
    }
    n.text().set(text);
    struct Out : pugi::xml_writer {
        std::string s;
        void write(const void* data, std::size_t size) override { s.append(static_cast<const char*>(data), size); }
    } out;
    doc.save(out, "", pugi::format_raw);
    xml = out.s;
    return true;
}

CopyCziAndCompress::CopyCziAndCompress(std::shared_ptr<czi::Reader> reader, std::shared_ptr<czi::Writer> writer,
                                       ProgressCallback progress, std::int32_t strategy, czi::CompressionMode mode)
    : CopyCziBase(std::move(reader), std::move(writer), std::move(progress)), strategy_(strategy), mode_(mode)
{
}

kvStatus CopyCziAndCompress::chooseAction(const czi::SubBlockInfo& info, Action& action)
{
    using M = czi::CompressionMode;
    const M m = info.compression();
    switch (strategy_) {
    case 1: action = compress; return 0;
    case 2: action = m == M::UnCompressed ? compress : copyUnchanged; return 0;
    case 3: action = m == M::UnCompressed || m == M::Zstd0 || m == M::Zstd1 ? compress : copyUnchanged; return 0;
    default: return errorf("Unknown strategy");
    }
}

kvStatus CopyCziAndCompress::compressSubBlock(const czi::Bitmap& bitmap, std::vector<std::uint8_t>& out,
                                              czi::CompressionMode& mode)
{
    if (mode_ != czi::CompressionMode::Zstd0 && mode_ != czi::CompressionMode::Zstd1)
        return errorf("Unknown or unsupported compression mode");
    mode = mode_;
    return czi::compressZstd(mode_, bitmap, out);
}

bool CopyCziAndCompress::metadataHook(std::string& xml)
{
    if (compressed < (compressed + unchanged + decompressed) / 2)
        return false;
    return setCompressionNote(xml, "Lossless: True");
}

bool CopyCziAndDecompress::metadataHook(std::string& xml)
{
    if (decompressed < (compressed + unchanged + decompressed) / 2)
        return false;
    return setCompressionNote(xml, "");
}

kvStatus Operation::DoOperation(const ProgressCallback& progress, bool* completed)
{
    std::unique_ptr<CopyCziBase> copy;
    if (parameters_.command == 1)
        copy = std::make_unique<CopyCziAndCompress>(parameters_.reader, parameters_.writer, progress,
                                                    parameters_.strategy, parameters_.mode);
    else if (parameters_.command == 2)
        copy = std::make_unique<CopyCziAndDecompress>(parameters_.reader, parameters_.writer, progress);
    else
        return errorf("Unknown command");
    bool done = false;
    const kvStatus st = copy->Run(done);
    if (completed)
        *completed = done;
    return st;
}

std::string compressedCziPath(const std::string& source)
{
    const std::filesystem::path p(source);
    return (p.parent_path() / (p.stem().string() + "_compress.czi")).string();
}

kvStatus compressCziFile(const std::string& source, const std::string& destination, const std::atomic<bool>* abort,
                         const ProgressCallback& progress)
{
    auto reader = std::make_shared<czi::Reader>();
    if (kvStatus st = reader->open(source))
        return st;
    // a temporary file beside the destination, renamed over it only when complete
    std::string temp;
    const int fd = kv::createTemporaryBeside(destination, temp);
    if (fd < 0)
        return macErrorFromErrno(errno);
    ::close(fd);
    auto writer = std::make_shared<czi::Writer>();
    kvStatus st = writer->create(temp);
    bool completed = false;
    if (st == 0) {
        Operation op;
        op.setParameters({reader, writer, 1, 2, czi::CompressionMode::Zstd0});
        st = op.DoOperation(
            [&](const ProgressInfo& p) {
                if (abort && abort->load())
                    return false;
                return !progress || progress(p);
            },
            &completed);
        const kvStatus closed = writer->close();
        if (st == 0)
            st = closed;
    }
    if (st == 0 && !completed)
        st = kStatusCancelled;
    if (st == 0)
        st = macErrorFromErrno(kv::replaceWithTemporary(temp, destination));
    if (st != 0)
        std::remove(temp.c_str());
    return st;
}
