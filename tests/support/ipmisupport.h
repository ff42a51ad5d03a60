// Helpers of the IPMI tests: the two roads to a BMC as one exchange function (the loaded IPMI library
// stand-in and \\.\Imb, the health driver's pass-through), and an SDR walker over either that reads in
// chunks and renews its reservation when the controller cancels it.
#pragma once

#include <gtest/gtest.h>
#include <libxml/parser.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "os/deviceio.h"
#include "os/imbapi.h"
#include "os/library.h"
#include "os/sim/bmc.h"
#include "os/sim/healthdriver.h"
#include "platform/healthsupport.h"
#include "platform/osdevice.h"
#include "support/testenvironment.h"

namespace tervox::test {

struct Exchanged {
    bool ok = false;
    uint8_t completion_code = 0;
    Bytes data;
    bool operator==(const Exchanged& other) const {
        return ok == other.ok && completion_code == other.completion_code && data == other.data;
    }
};

inline void PrintTo(const Exchanged& answer, std::ostream* out) {
    *out << (answer.ok ? "" : "no response, ") << "completion code " << std::hex
         << int(answer.completion_code) << ", data";
    for (uint8_t byte : answer.data) *out << ' ' << int(byte);
    *out << std::dec;
}

// One request to the BMC and its answer.
using IpmiExchange = std::function<Exchanged(uint8_t network_function, uint8_t command, const Bytes& data)>;

// The IPMI library stand-in, loaded by its Windows name from the build directory as the library
// loads it, so that it is handed this program's device I/O.
class ImbapiModule {
  public:
    ImbapiModule() {
        os::SetLibrarySearchDirectory(BinaryPath(""));
        module_ = os::LoadLibrary("imbapi.dll");
        if (module_ != nullptr)
            send_ = reinterpret_cast<os::SendTimedImbpRequestFunction>(
                os::GetProcAddress(module_, os::kSendTimedImbpRequestSymbol));
    }
    ~ImbapiModule() {
        if (module_ != nullptr) os::FreeLibrary(module_);
    }
    ImbapiModule(const ImbapiModule&) = delete;
    ImbapiModule& operator=(const ImbapiModule&) = delete;

    os::SendTimedImbpRequestFunction Send() const { return send_; }

    // A request as the library's transport makes it: the BMC at 20h on the system interface, LUN 0.
    IpmiExchange Exchange(int timeout = 400) const {
        return [send = send_, timeout](uint8_t network_function, uint8_t command, const Bytes& data) {
            os::ImbpRequestBlock block{
                command, 0x20, 0, network_function, 0, data.data(), static_cast<int32_t>(data.size())};
            std::vector<uint8_t> response(os::kImbpResponseRoom, 0);
            uint32_t length = 0;
            Exchanged answer;
            answer.ok =
                send(&block, timeout, response.data(), &length, &answer.completion_code) != os::kImbpFailure;
            if (answer.ok) answer.data.assign(response.begin(), response.begin() + length);
            return answer;
        };
    }

  private:
    os::ModuleHandle module_ = nullptr;
    os::SendTimedImbpRequestFunction send_ = nullptr;
};

// The health driver's IPMI pass-through (72270h): data count, network function, command, data in;
// data count, the response's network function, completion code, data out.
inline IpmiExchange ThroughHealthDriver() {
    return [](uint8_t network_function, uint8_t command, const Bytes& data) {
        WindowsOsDevice device;
        uint8_t request[512] = {static_cast<uint8_t>(data.size()), static_cast<uint8_t>(data.size() >> 8),
                                network_function, command};
        if (!data.empty()) std::memcpy(request + 4, data.data(), data.size());
        uint8_t reply[512] = {};
        uint32_t returned = 0;
        Exchanged answer;
        answer.ok = device.HealthDeviceIoControl(0x72270, request, static_cast<uint32_t>(data.size() + 4),
                                                 reply, sizeof reply, &returned) &&
                    returned >= 4 && reply[2] == network_function + 1;
        if (answer.ok) {
            answer.completion_code = reply[3];
            const size_t count = std::min<size_t>(reply[0] | reply[1] << 8, returned - 4);
            answer.data.assign(reply + 4, reply + 4 + count);
        }
        return answer;
    };
}

struct SdrWalk {
    bool complete = false;
    std::vector<Bytes> records;  // whole records, header included, in walk order
    int renewals = 0;            // reservations taken again after a cancellation
    int requests = 0;
};

// Walks the repository (or the device SDRs) as a careful reader does: the header at offset 0, then
// the body in reads of `chunk` bytes, each with the reservation, taken anew after C5h.
inline SdrWalk WalkSdrs(const IpmiExchange& exchange, uint8_t chunk, bool device = false) {
    const uint8_t network_function = device ? 0x04 : 0x0A;
    const uint8_t get = device ? 0x21 : 0x23;
    SdrWalk walk;
    auto reserve = [&](uint16_t* reservation) {
        ++walk.requests;
        const Exchanged answer = exchange(network_function, 0x22, {});
        if (!answer.ok || answer.completion_code != 0 || answer.data.size() < 2) return false;
        *reservation = static_cast<uint16_t>(answer.data[0] | answer.data[1] << 8);
        return true;
    };
    uint16_t reservation = 0;
    if (!reserve(&reservation)) return walk;
    uint16_t next = 0;
    while (next != 0xFFFF) {
        ++walk.requests;
        Exchanged header = exchange(
            network_function, get, {0, 0, static_cast<uint8_t>(next), static_cast<uint8_t>(next >> 8), 0, 5});
        if (!header.ok || header.completion_code != 0 || header.data.size() != 7) return walk;
        Bytes record(header.data.begin() + 2, header.data.end());
        const size_t length = record[4];
        while (record.size() < 5 + length) {
            const uint8_t count = static_cast<uint8_t>(std::min<size_t>(chunk, 5 + length - record.size()));
            ++walk.requests;
            const Exchanged part =
                exchange(network_function, get,
                         {static_cast<uint8_t>(reservation), static_cast<uint8_t>(reservation >> 8),
                          record[0], record[1], static_cast<uint8_t>(record.size()), count});
            if (part.ok && part.completion_code == 0xC5 && walk.renewals < 16) {
                ++walk.renewals;
                if (!reserve(&reservation)) return walk;
                continue;
            }
            if (!part.ok || part.completion_code != 0 || part.data.size() != 2u + count) return walk;
            record.insert(record.end(), part.data.begin() + 2, part.data.end());
        }
        walk.records.push_back(record);
        next = static_cast<uint16_t>(header.data[0] | header.data[1] << 8);
    }
    walk.complete = true;
    return walk;
}

inline Bytes Joined(const std::vector<Bytes>& records);

// One road and one way to walk a repository.
struct WalkRoad {
    const char* name;
    IpmiExchange exchange;
    uint8_t chunk;
    bool device;
};

// Walks each road after `before` (which schedules the cancellations) and checks that the records read
// are the dump's, byte for byte, and that each walk renewed its reservation `renewals` times.
inline void ExpectWholeWalks(const std::vector<WalkRoad>& roads, const Bytes& dump, int renewals,
                             const std::function<void()>& before) {
    for (const WalkRoad& road : roads) {
        SCOPED_TRACE(road.name);
        before();
        const SdrWalk walk = WalkSdrs(road.exchange, road.chunk, road.device);
        EXPECT_TRUE(walk.complete);
        EXPECT_EQ(walk.renewals, renewals);
        EXPECT_EQ(Joined(walk.records), dump) << "the records are those of the dump, byte for byte";
    }
}

inline Bytes ReadFileBytes(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

inline Bytes Joined(const std::vector<Bytes>& records) {
    Bytes all;
    for (const Bytes& record : records) all.insert(all.end(), record.begin(), record.end());
    return all;
}

// A BMC from a <bmc> section written in a test, with its data files in `directory`.
inline std::shared_ptr<os::sim::Bmc> BmcOfSection(const std::string& section, const std::string& directory) {
    xmlDocPtr document = xmlReadMemory(section.data(), static_cast<int>(section.size()), "bmc.xml", nullptr,
                                       XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (document == nullptr) throw std::string("test profile is not well-formed");
    auto bmc = os::sim::Bmc::FromProfile(xmlDocGetRootElement(document), directory);
    xmlFreeDoc(document);
    return bmc;
}

// The BMC of a machine profile's file, read as the machine would read it.
inline std::shared_ptr<os::sim::Bmc> BmcOfProfile(const std::string& machine_xml,
                                                  const std::string& directory) {
    xmlDocPtr document =
        xmlReadFile(machine_xml.c_str(), nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (document == nullptr) throw std::string("test profile cannot be read: ") + machine_xml;
    const xmlNode* section = nullptr;
    for (const xmlNode* child : os::ChildElements(xmlDocGetRootElement(document), "bmc")) section = child;
    auto bmc = os::sim::Bmc::FromProfile(section, directory);
    xmlFreeDoc(document);
    return bmc;
}

}  // namespace tervox::test
