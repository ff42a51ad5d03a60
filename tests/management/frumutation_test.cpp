// Damaged FRU images: truncations, byte flips, changed offsets, lengths, type/length bytes and
// end-of-list bits over real and built images, most with their checksums mended so that the damage
// reaches the fields and records behind them. The parser must never read outside the image it was
// given (each lies in a heap block of exactly its size, and the sanitizers watch), always end, and
// always give a document whose text reads back.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "frutesting.h"
#include "support/testenvironment.h"

namespace {

using frubuild::Bytes;

Bytes Fixture(const std::string& name) {
    std::ifstream in(tervox::test::SourcePath("tests/fixtures/fru/" + name), std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// An image of every part the parser reads: internal use, chassis, board with the maker's markers,
// product, and the maker's port records among records of the other decoded types.
Bytes MakerImage() {
    frubuild::MezzPorts ports;
    ports.present = {0, 1, 2, 3, 4};
    ports.tested = {0, 1, 3};
    ports.descriptors = {0x00, 0x00, 0x21, 'L', 'A', 'N', 0, 0xF0, 0};
    ports.descriptor_count = 3;
    ports.addresses = {Bytes(8, 0x11), Bytes(8, 0x22), Bytes(8, 0x33)};
    return frubuild::Image()
        .InternalUse({0x01, 0x10, 0x20, 0x30, 0x40})
        .Chassis(frubuild::Chassis().Add(Bytes{0x43, 0x12, 0x3A, 0x5B}).Add(Bytes{0x83, 0x29, 0xDC, 0xA6}))
        .Board(frubuild::Board()
                   .Add({"Maker", "Mezz NIC", "SN0001", "PN-42", "file.fru"})
                   .Add(Bytes{0xC6, 0xD3, 0x01, 0x23, 0x45, 0x67, 0x89})
                   .Add(Bytes{0xCB, 0xD7, 'O', 'E', 'M', '-', 'P', 'N', '-', '0', '0', '1'}))
        .Product(frubuild::Product().Add({"Maker", "Kit", "SKU-7", "1.0", "PSN9", "TAG3"}))
        .Records({frubuild::Record(0x02, frubuild::MakerData(0x02, {1, 2, 3})),
                  frubuild::Record(0xD0, ports.Build()),
                  frubuild::Record(0xD0, frubuild::WwidData({{1, 2, 3, 4}, {5, 6, 7, 8}}, {{9, 10}})),
                  frubuild::Record(0x01, frubuild::MakerData(0x31, {4, 5})),
                  frubuild::Record(0xD0, ports.Build(), true)})
        .Build();
}

uint8_t SumOf(const Bytes& bytes, size_t from, size_t count) {
    uint8_t sum = 0;
    for (size_t i = from; i < from + count && i < bytes.size(); ++i)
        sum = static_cast<uint8_t>(sum + bytes[i]);
    return sum;
}

// Makes the header, the areas and the records the header now points at sum to 0 again, wherever
// their checksum bytes lie inside the image.
void MendChecksums(Bytes& image) {
    if (image.size() < 8) return;
    image[7] = static_cast<uint8_t>(image[7] - SumOf(image, 0, 8));
    for (size_t area = 2; area <= 4; ++area) {
        const size_t start = image[area] * 8u;
        if (image[area] == 0 || start + 1 >= image.size()) continue;
        const size_t end = start + image[start + 1] * 8u;
        if (end <= start + 2 || end > image.size()) continue;
        image[end - 1] = static_cast<uint8_t>(image[end - 1] - SumOf(image, start, end - start));
    }
    size_t at = image[5] * 8u;
    for (int record = 0; image[5] != 0 && record < 32 && at + 5 <= image.size(); ++record) {
        const size_t length = image[at + 2];
        if (at + 5 + length <= image.size())
            image[at + 3] = static_cast<uint8_t>(-SumOf(image, at + 5, length));
        image[at + 4] = static_cast<uint8_t>(image[at + 4] - SumOf(image, at, 5));
        if (image[at + 1] & 0x80) break;
        at += 5 + length;
    }
}

// The places a damage is worth aiming at: header offsets, area length and version bytes, the first
// type/length bytes of each area, and each record's header.
std::vector<size_t> Targets(const Bytes& image) {
    std::vector<size_t> targets;
    if (image.size() < 8) return targets;
    for (size_t i = 0; i < 6; ++i) targets.push_back(i);
    for (size_t area = 1; area <= 4; ++area) {
        const size_t start = image[area] * 8u;
        for (size_t i = start; image[area] != 0 && i < start + 12 && i < image.size(); ++i)
            targets.push_back(i);
    }
    size_t at = image[5] * 8u;
    for (int record = 0; image[5] != 0 && record < 32 && at + 5 <= image.size(); ++record) {
        for (size_t i = at; i < at + 5; ++i) targets.push_back(i);
        if (image[at + 1] & 0x80) break;
        at += 5 + image[at + 2];
    }
    return targets;
}

void ParseExactly(const Bytes& bytes, uint32_t section, bool device_root, bool reread) {
    std::unique_ptr<uint8_t[]> exact(new uint8_t[bytes.size()]);
    std::copy(bytes.begin(), bytes.end(), exact.get());
    const uint32_t length = static_cast<uint32_t>(bytes.size());
    VarnFruParser parser;
    parser.SetFruName("Mezz1");
    if (bytes.size() >= 8) {
        uint8_t index = 0;
        parser.FindLastArea(exact.get(), &index);
        EXPECT_GE(index, 1);
        EXPECT_LE(index, 5);
        parser.ValidateHeader(exact.get(), length);
    }
    const XmlObject document = parser.ParseFru(exact.get(), length, section, device_root);
    EXPECT_LE(parser.GetStatus(), static_cast<FruStatus>(kFruUnknownError));
    const std::string text = document.ToString();
    if (reread) {
        EXPECT_NO_THROW(XmlObject{text});
    }
}

void MutateAndParse(const Bytes& original, uint32_t seed) {
    ASSERT_GE(original.size(), 8u);
    std::mt19937 random(seed);
    const uint8_t interesting[] = {0x00, 0x01, 0x02, 0x30, 0x32, 0x3F, 0x7F, 0x80,
                                   0x82, 0xC0, 0xC1, 0xD0, 0xD3, 0xD7, 0xFE, 0xFF};
    auto pick = [&](size_t size) { return std::uniform_int_distribution<size_t>(0, size - 1)(random); };
    for (int round = 0; round < 300; ++round) {
        Bytes bytes = original;
        const std::vector<size_t> targets = Targets(bytes);
        const int kind = round % 6;
        if (kind == 0) {
            bytes.resize(std::uniform_int_distribution<size_t>(0, bytes.size())(random));
        } else if (kind == 1) {
            for (int flips = 1 + round % 8; flips > 0; --flips)
                bytes[pick(bytes.size())] ^= static_cast<uint8_t>(1u << (random() % 8));
        } else if (kind == 2) {
            for (int changes = 1 + round % 4; changes > 0; --changes)
                bytes[pick(bytes.size())] = interesting[pick(std::size(interesting))];
            MendChecksums(bytes);
        } else if (kind == 3) {
            // Offsets anywhere in the image, or just past it.
            bytes[1 + pick(5)] = static_cast<uint8_t>(pick(bytes.size() / 8 + 3));
            MendChecksums(bytes);
        } else if (kind == 4) {
            for (int changes = 1 + round % 3; changes > 0 && !targets.empty(); --changes) {
                const size_t at = targets[pick(targets.size())];
                bytes[at] =
                    random() % 2 ? interesting[pick(std::size(interesting))] : static_cast<uint8_t>(random());
            }
            MendChecksums(bytes);
        } else {
            for (int flips = 1 + round % 4; flips > 0; --flips)
                bytes[pick(bytes.size())] ^= static_cast<uint8_t>(1u << (random() % 8));
            MendChecksums(bytes);
            bytes.resize(std::uniform_int_distribution<size_t>(bytes.size() / 2, bytes.size())(random));
        }
        ParseExactly(bytes, static_cast<uint32_t>(random() % 7), random() % 2 == 0, round % 10 == 0);
    }
}

TEST(FruMutation, MakerImage) { MutateAndParse(MakerImage(), 1); }
TEST(FruMutation, SupermicroImage) { MutateAndParse(Fixture("fru_supermicro_x11scz-f.bin"), 2); }
TEST(FruMutation, DamcImage) { MutateAndParse(Fixture("damc-fmc20.bin"), 3); }
TEST(FruMutation, EvalKitImage) { MutateAndParse(Fixture("drtm-rtm-evalkit.bin"), 4); }
TEST(FruMutation, OpalKellyImage) { MutateAndParse(Fixture("opalkelly_default_2k.bin"), 5); }
TEST(FruMutation, CaenImage) { MutateAndParse(Fixture("caen-fmc-pico-1m4.bin"), 6); }
TEST(FruMutation, Dwc8vm1Image) { MutateAndParse(Fixture("DWC8VM1.bin"), 7); }
TEST(FruMutation, UlogImage) { MutateAndParse(Fixture("uLOG_FRU.bin"), 8); }
TEST(FruMutation, KontronImageCutTo1024Bytes) {
    Bytes image = Fixture("kontron_am4010.bin");
    image.resize(1024);
    MutateAndParse(image, 9);
}

// The built image parses whole before it is damaged, so that the damage starts from every part.
TEST(FruMutation, MakerImageParsesWhole) {
    VarnFruParser parser;
    const Bytes image = MakerImage();
    ASSERT_LE(image.size(), 1024u);
    const XmlObject document = frutest::Parse(parser, image);
    EXPECT_EQ(parser.GetStatus(), kFruParsedOk);
    EXPECT_EQ(parser.Texts().chassis_part_number, "123 5-");
    EXPECT_EQ(parser.Texts().chassis_serial_number, "IPMI");
    EXPECT_EQ(parser.Texts().board_oem_assembly_part_number, "OEM-PN-001");
    EXPECT_EQ(frutest::Value(document, "MezzPortID7"), "09:0a");
}

}  // namespace
