// The independent vectors of a whole panel session, byte for byte through real UDP: registration,
// then a keep-alive and an event under the derived key.

#include <gtest/gtest.h>

#include "tests/support/hex.h"
#include "tests/support/link_server.h"
#include "tests/support/vectors.h"

namespace kv {
namespace {

using test::Bytes;
using test::Hex;

TEST(RegistrationVector, SessionIsAnsweredByteForByte) {
    const auto& v = test::PanelLinkVectors();
    test::LinkServer server;
    server->options.RegistrationActive = 1;
    test::UdpPeer panel;

    panel.SendTo(server.Port(0), Bytes(v["registration"]["request_datagram"]));
    auto answer = panel.Receive();
    ASSERT_TRUE(answer);
    EXPECT_EQ(Hex(answer->bytes), v["registration"]["answer_datagram"].get<std::string>());
    {
        TableAccess table = server->table.Access();
        EXPECT_EQ(table[0].C_Used, 1);
        EXPECT_EQ(table[0].C_iResiv, 0x48F894DBu);
        EXPECT_EQ(table[0].C_iTransm, 0x48F894DBu);
        EXPECT_EQ(Hex(table[0].C_Ident, 2), v["registration"]["identity"].get<std::string>());
    }

    for (const char* name : {"keepalive", "event"}) {
        panel.SendTo(server.Port(0), Bytes(v[name]["datagram"]));
        answer = panel.Receive();
        ASSERT_TRUE(answer) << name;
        EXPECT_EQ(Hex(answer->bytes), v[name]["ack_datagram"].get<std::string>()) << name;
    }
    // The event waits for the station as the panel sent it.
    TableAccess table = server->table.Access();
    const auto event = Bytes(v["event"]["inner_plain"]);
    EXPECT_EQ(Hex(table[0].StationQueue[0], event.size()), Hex(event));
    EXPECT_EQ(table[0].C_QWr, 1);
}

}  // namespace
}  // namespace kv
