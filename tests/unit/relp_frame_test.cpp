// RELP commands as the program frames them, and the collector's answers as
// it reads them: whole, cut short at every byte, and broken.
#include "event_log/formats/relp_frame.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Frames data of up to 256 bytes in place: the data is put behind the room for the header, and the
// header and trailer are then written around it.
std::string Framed(uint32_t txnr, const char* command, const std::string& data) {
    char buffer[RelpHeaderRoom + 256 + RelpTrailerRoom];
    memcpy(buffer + RelpHeaderRoom, data.data(), data.size());
    size_t length;
    // The header is as long as its numbers and command make it, so the frame may begin somewhere
    // inside the room; the returned pointer says where.
    char* frame = FrameRelpCommand(txnr, command, buffer + RelpHeaderRoom, data.size(), &length);
    return std::string(frame, length);
}

TEST(RelpFrame, CommandsHaveExactlyTheseBytes) {
    // The announced length counts the data alone: 15 + 32 + 15 = 62 bytes for the three offers.
    // The final line feed is the trailer and is not counted.
    EXPECT_EQ(Framed(RelpOpenTransaction, "open", RelpOpenOffers),
              "1 open 62 relp_version=0\nrelp_software=pellucart,1.0.0.0\ncommands=syslog\n");
    EXPECT_EQ(Framed(RelpSyslogTransaction, "syslog", "<14>1 - - - - - - hi"), "2 syslog 20 <14>1 - - - - - - hi\n");
    // Without data the trailer follows the length directly, with no space between them.
    EXPECT_EQ(Framed(RelpCloseTransaction, "close", ""), "3 close 0\n");
    // Nine digits are the most that the reader accepts for a transaction number, as the refused
    // cases further down show.
    EXPECT_EQ(Framed(999999999, "syslog", "x"), "999999999 syslog 1 x\n");
}

TEST(RelpFrame, ReadsWellFormedAnswersAndNeedsEveryByteOfThem) {
    struct AnswerCase {
        std::string bytes;
        uint32_t txnr;
        const char* command;
        std::string data;
    };
    const AnswerCase cases[] = {
        {"1 rsp 93 200 OK\nrelp_version=0\nrelp_software=librelp,1.11.0,http://librelp.adiscon.com\ncommands=syslog\n",
         1, "rsp", "200 OK\nrelp_version=0\nrelp_software=librelp,1.11.0,http://librelp.adiscon.com\ncommands=syslog"},
        {"2 rsp 6 200 OK\n", 2, "rsp", "200 OK"},
        {"3 rsp 0\n", 3, "rsp", ""},
        {"0 serverclose 0\n", 0, "serverclose", ""},
        {"2 rsp 20 500 command disabled\n", 2, "rsp", "500 command disabled"},
        {"007 rsp 3 200\n", 7, "rsp", "200"},
        {"2 rsp 3 a\nb\n", 2, "rsp", "a\nb"},  // data may hold line feeds
        {"1 abcdefghijklmnopqrstuvwxyzABCDEF 0\n", 1, "abcdefghijklmnopqrstuvwxyzABCDEF", ""},
    };
    for (const AnswerCase& c : cases) {
        RelpFrame frame{};
        // The checks below use the frame's pointers, so the test must stop if none was read.
        ASSERT_EQ(ReadRelpFrame(c.bytes.data(), c.bytes.size(), &frame), RelpRead::Complete) << c.bytes;
        EXPECT_EQ(frame.txnr, c.txnr) << c.bytes;
        EXPECT_STREQ(frame.command, c.command) << c.bytes;
        // The data is delimited by its length and not by a terminator, which is also why it can
        // contain line feeds.
        EXPECT_EQ(std::string(frame.data, frame.dataLength), c.data) << c.bytes;
        EXPECT_EQ(frame.frameLength, c.bytes.size()) << c.bytes;
        // Any shorter piece, even an empty one, must ask for more bytes and not be refused, since
        // an answer can arrive in parts of any size.
        for (size_t cut = 0; cut < c.bytes.size(); ++cut) {
            EXPECT_EQ(ReadRelpFrame(c.bytes.data(), cut, &frame), RelpRead::Incomplete) << c.bytes << " cut at " << cut;
        }
    }
    // A second frame behind the first is left for the next read.
    const std::string two = "3 rsp 0\n0 serverclose 0\n";
    RelpFrame frame{};
    ASSERT_EQ(ReadRelpFrame(two.data(), two.size(), &frame), RelpRead::Complete);
    EXPECT_EQ(frame.frameLength, 8u);
}

TEST(RelpFrame, RefusesWhatIsNoFrameAsSoonAsItShows) {
    // Each text breaks the pattern of number, command, length and data at some point. The greeting
    // "220 collector ready" fails late: 220 passes as a transaction number and collector as a
    // command, but ready is not a length.
    const char* cases[] = {
        "220 collector ready, in clear text\r\n",  // a text service
        "HTTP/1.1 400 Bad Request\r\n",
        "\x16\x03\x03\x00\x02",  // a TLS record
        " 1 rsp 0\n",
        "1  rsp 0\n",
        "1 rsp  0\n",
        "1 rsp 0 \n",           // a space where the trailer belongs
        "1 rsp 2 OKX",          // no trailer where it belongs
        "1 rsp 1\n",            // data announced, none given
        "1 rsp 0x1 a\n",
        "1 r-p 0\n",
        "1 rsp -1 a\n",
        "1234567890 rsp 0\n",   // ten digits
        "1 rsp 1234567890 a\n",
        "1 abcdefghijklmnopqrstuvwxyzABCDEFG 0\n",  // 33 letters
        "a rsp 0\n",
        "1\n",
        "1 rsp\n",
    };
    for (const char* c : cases) {
        RelpFrame frame{};
        // The TLS bytes contain a zero, so strlen passes only the first three; that is enough, as
        // the very first is not a digit.
        EXPECT_EQ(ReadRelpFrame(c, strlen(c), &frame), RelpRead::Malformed) << c;
    }
}

TEST(RelpFrame, ReadsStatusCodesOffersAndText) {
    // The frame borrows the string's bytes, so the string has to outlive the call that reads them.
    // The other fields stay zero because these functions are given only the data to judge.
    auto frameOf = [](const std::string& data) {
        RelpFrame frame{};
        frame.data = data.data();
        frame.dataLength = data.size();
        return frame;
    };
    struct StatusCase {
        std::string data;
        int code;
    };
    // A code is exactly three digits, followed by a space, a line feed or the end. So "2000 OK"
    // gives -1 and is not read as 200.
    const StatusCase statuses[] = {
        {"200 OK", 200}, {"200", 200}, {"200\nrelp_version=0", 200}, {"500 command disabled", 500},
        {"", -1},        {"20", -1},   {"2000 OK", -1},               {"OK 200", -1},
        {"20x OK", -1},
    };
    for (const StatusCase& c : statuses) {
        std::string data = c.data;
        EXPECT_EQ(RelpResponseCode(frameOf(data)), c.code) << c.data;
    }

    struct OfferCase {
        std::string data;
        bool syslog;
    };
    // An offer counts only on a line of its own after the status line, under the exact name
    // commands. Its value is compared entry by entry between the commas, so syslogx and xsyslog do
    // not pass for syslog.
    const OfferCase offers[] = {
        {"200 OK\nrelp_version=0\nrelp_software=librelp\ncommands=syslog", true},
        {"200 OK\ncommands=syslog\nrelp_version=0", true},
        {"200 OK\ncommands=open,syslog,close", true},
        {"200 OK\ncommands=", false},
        {"200 OK\ncommands=syslogx", false},
        {"200 OK\ncommands=xsyslog", false},
        {"200 OK\nrelp_version=0", false},
        {"200 OK commands=syslog", false},  // on the status line: no offer
        {"200 OK\nxcommands=syslog", false},
        {"200 OK", false},
    };
    for (const OfferCase& c : offers) {
        std::string data = c.data;
        EXPECT_EQ(RelpOffersSyslog(frameOf(data)), c.syslog) << c.data;
    }

    std::string data = "500 command disabled\nmore";
    const char* text;
    // The text is the status line including its code, here 20 bytes, and ends before the first
    // line feed. It is given as pointer and length, since no terminator follows it.
    size_t length = RelpResponseText(frameOf(data), &text);
    EXPECT_EQ(std::string(text, length), "500 command disabled");
}

}  // namespace
