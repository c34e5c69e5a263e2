// The command writer: every setter against the 79-byte send record, byte for byte.
#include <functional>
#include <map>

#include "board_fixture.h"
#include "controlboardservice.h"

namespace {

using Bytes = std::map<int, uint8_t>;  // offset -> expected byte; all others 0

// Expands a sparse list of expected bytes into a full-size record, so a test compares every byte
// and not just those it names. The index is not range-checked, so an offset must stay below the
// size of the record. An empty list gives an all-zero record, which stands for "this call wrote
// nothing".
std::vector<uint8_t> record(const Bytes& bytes) {
    std::vector<uint8_t> r(sizeof(Common_Shm_NB_Inst_S), 0);
    for (const auto& [offset, value] : bytes)
        r[offset] = value;
    return r;
}

// The setters take different argument types, so each row wraps its call, argument included, in a
// lambda of one common signature.
struct SetterCase {
    const char* name;
    std::function<int(ControlBoardService&)> call;
    Bytes expected;
};

// Two-byte values are stored low byte first: 320 is 0x0140, giving 0x40 at offset 24 and 0x01 at
// 25. Negative limits are 16-bit two's complement: -20 is 0xFFEC, giving 0xEC and 0xFF. A flag
// setter uses only bit 0 of its argument, so 3 sets the flag and 2 leaves it clear. An empty list
// means the record stays zero.
const SetterCase kSetters[] = {
    {"AuthorizationState", [](auto& s) { return s.setAuthorizationState(7); }, {{0, 0x07}}},
    {"AuthorizationStateHighCode",
     [](auto& s) { return s.setAuthorizationState(15); },
     {{0, 0x0F}}},
    {"BurinMode", [](auto& s) { return s.setBurinMode(1); }, {{0, 0x20}}},
    {"NetworkboardReady", [](auto& s) { return s.setNetworkboardReady(1); }, {{0, 0x80}}},
    {"NetworkboardReadyTakesBitZero",
     [](auto& s) { return s.setNetworkboardReady(3); },
     {{0, 0x80}}},
    {"FlagTwoWritesZero", [](auto& s) { return s.setNetworkboardReady(2); }, {}},
    {"MotorLock", [](auto& s) { return s.setMotorLock(1); }, {{1, 0x01}}},
    {"Ventilation", [](auto& s) { return s.setVentilation(1); }, {{1, 0x02}}},
    {"ChargerReady", [](auto& s) { return s.setChargerReady(1); }, {{1, 0x04}}},
    {"EVSEFault", [](auto& s) { return s.setEVSEFault(1); }, {{1, 0x08}}},
    {"LLMReduceCurrent", [](auto& s) { return s.setLLMReduceCurrent(1); }, {{4, 0x02}}},
    {"ChargeReserved", [](auto& s) { return s.setChargeReserved(1); }, {{4, 0x04}}},
    {"CurrentCapacity",
     [](auto& s) { return s.setCurrentCapacity(320); },
     {{24, 0x40}, {25, 0x01}}},
    {"EvseEnable", [](auto& s) { return s.setEvseEnable(1); }, {{28, 0x01}}},
    {"OverVoltageHigh",
     [](auto& s) { return s.setOverVoltageHighValue(2640); },
     {{30, 0x50}, {31, 0x0A}}},
    {"OverTemperatureHighBoard",
     [](auto& s) { return s.setOverTemperatureHighBoardValue(85); },
     {{32, 85}}},
    {"OverTemperatureHighPos1",
     [](auto& s) { return s.setOverTemperatureHighPos1Value(90); },
     {{34, 90}}},
    {"OverTemperatureHighPos2",
     [](auto& s) { return s.setOverTemperatureHighPos2Value(0x1234); },
     {{36, 0x34}, {37, 0x12}}},
    {"UnderVoltageLow",
     [](auto& s) { return s.setUnderVoltageLowValue(1960); },
     {{38, 0xA8}, {39, 0x07}}},
    {"UnderTemperatureLowBoard",
     [](auto& s) { return s.setUnderTemperatureLowBoardValue(-20); },
     {{40, 0xEC}, {41, 0xFF}}},
    {"UnderTemperatureLowPos1",
     [](auto& s) { return s.setUnderTemperatureLowPos1Value(-1); },
     {{42, 0xFF}, {43, 0xFF}}},
    {"UnderTemperatureLowPos2",
     [](auto& s) { return s.setUnderTemperatureLowPos2Value(5); },
     {{44, 5}}},
    {"ChargeAvailabilityTellsNothing", [](auto& s) { return s.setChargeAvailability(1); }, {}},
    {"ResetStage0", [](auto& s) { return s.setReset(RESET_STAGE_REQUEST); }, {{0, 0x40}}},
    {"ResetStage2", [](auto& s) { return s.setReset(RESET_STAGE_RELEASE); }, {}},
    {"UnknownResetStage", [](auto& s) { return s.setReset(static_cast<ResetStage>(5)); }, {}},
    {"FirmwareStage0",
     [](auto& s) { return s.setUpdateFirmware(UPDATE_FIRMWARE_ANNOUNCE); },
     {{0, 0x10}}},
    {"FirmwareStage3",
     [](auto& s) { return s.setUpdateFirmware(UPDATE_FIRMWARE_UNIT_START); },
     {{4, 0x01}}},
    {"UnknownFirmwareStage",
     [](auto& s) { return s.setUpdateFirmware(static_cast<UpdateFirmwareStage>(7)); },
     {}},
};

class ControlBoardServiceTest : public BoardTest {};

TEST_F(ControlBoardServiceTest, EachSetterWritesItsBytesIntoAZeroRecord) {
    for (const SetterCase& c : kSetters) {
        SCOPED_TRACE(c.name);
        // Constructed before the record is zeroed, so nothing the constructor might do to the
        // record enters the comparison. The zeroing also removes the previous row's bytes.
        ControlBoardService service(1, nullptr);
        const std::vector<uint8_t> zero(sizeof(Common_Shm_NB_Inst_S), 0);
        shm_write_bytes(snd(), 0, zero.data(), zero.size());
        // The result is 1 even for rows that change nothing, such as an unknown stage: 1 does not
        // mean that a byte was written.
        EXPECT_EQ(c.call(service), 1);
        EXPECT_EQ(sendBytes(), record(c.expected));
    }
}

// The zero-record test cannot show a setter that clears a neighbour's bits, because those bits are
// already 0. Here every neighbour starts at 1.
TEST_F(ControlBoardServiceTest, SettersKeepEveryOtherBitOfTheRecord) {
    // A record full of ones: a setter that clears its field must touch nothing else.
    std::vector<uint8_t> ones(sizeof(Common_Shm_NB_Inst_S), 0xFF);
    shm_write_bytes(snd(), 0, ones.data(), ones.size());
    ControlBoardService service(1, nullptr);
    EXPECT_EQ(service.setNetworkboardReady(0), 1);
    EXPECT_EQ(service.setAuthorizationState(0), 1);
    EXPECT_EQ(service.setChargeReserved(0), 1);
    EXPECT_EQ(service.setEvseEnable(0), 1);
    std::vector<uint8_t> expected = ones;
    // 0xFF without 0x80 and without the low four bits 0x0F leaves 0x70. The three remaining bits
    // are those that the table shows for the firmware announcement, burin mode and reset.
    expected[0] = 0x70;  // nb_ready and Auth_situ_snd cleared
    expected[4] = 0xFB;  // charging_reserved cleared
    // The field is two bytes wide. Setting it to 1 on a zero record cannot show this, as the high
    // byte is 0 either way; clearing it on a record of ones does.
    expected[28] = 0x00;
    expected[29] = 0x00;
    EXPECT_EQ(sendBytes(), expected);
}

TEST_F(ControlBoardServiceTest, WritesOnlyWhenTheFieldDiffers) {
    ControlBoardService service(1, nullptr);
    // The setter is expected to succeed with cb_ready at 0, so whether the board is active has to
    // be checked by the caller.
    board("cb_ready", 0);  // unrelated
    EXPECT_EQ(service.setEvseEnable(1), 1);
    // Another writer (segview) changes the record; an equal value is not written again.
    shm_store_byte(snd(), 29, 0x00);
    shm_store_byte(snd(), 28, 0x01);
    // This stands for a field owned by another writer. If the second call put back a stale copy of
    // the whole record, 0x55 would be lost and the last check would fail.
    const ShmField* led = shm_field_find(kNbInstFields, "led_brightness");
    shm_field_set(snd(), *led, 0x55);
    // A value that is already in place counts as success, so the result is 1 here too.
    EXPECT_EQ(service.setEvseEnable(1), 1);
    EXPECT_EQ(sent("evse_enable"), 1);
    EXPECT_EQ(sent("led_brightness"), 0x55);
}

TEST_F(ControlBoardServiceTest, ClearZeroesTheWholeRecordIncludingOtherWritersFields) {
    std::vector<uint8_t> pattern(sizeof(Common_Shm_NB_Inst_S));
    // The pattern runs from 1 to 79 and holds no zero, so a byte that clear() skipped would show
    // up.
    for (size_t i = 0; i < pattern.size(); ++i)
        pattern[i] = static_cast<uint8_t>(i + 1);
    shm_write_bytes(snd(), 0, pattern.data(), pattern.size());
    ControlBoardService service(1, nullptr);
    EXPECT_EQ(service.clear(), 1);
    EXPECT_EQ(sendBytes(), record({}));
}

// Port bits a holder left when it ended (corvexd killed while it held the port) are
// released when the service starts, which holds none; boardlinkd's own bit stays.
TEST_F(ControlBoardServiceTest, StartReleasesPortBitsLeftBehind) {
    bridge_set(bridge(), BRIDGE_CLOSE_COM | BRIDGE_TRANS_STOP | BRIDGE_COM_RX_TIMEOUT);
    // Construction alone changes the bridge. A second service created while a reset or update
    // stage holds the port would therefore release it.
    ControlBoardService service(1, nullptr);
    EXPECT_EQ(bridge_load(bridge()), BRIDGE_COM_RX_TIMEOUT);
}

TEST_F(ControlBoardServiceTest, ResetStagesDriveTheRequestAndBothBridgeFlags) {
    struct Stage {
        ResetStage stage;
        int reset, closeCom, transStop;
    };
    // The rows run in order on one service and build on each other. The port is taken only once
    // the request is set, and it stays taken when the request is dropped; only the last stage
    // gives it back.
    const Stage stages[] = {{RESET_STAGE_REQUEST, 1, 0, 0},
                            {RESET_STAGE_FREE_PORT, 1, 1, 1},
                            {RESET_STAGE_RELEASE, 0, 1, 1},
                            {RESET_STAGE_PORT_BACK, 0, 0, 0}};
    ControlBoardService service(1, nullptr);
    bridge_set(bridge(), BRIDGE_COM_RX_TIMEOUT);  // boardlinkd's bit stays
    for (const Stage& s : stages) {
        SCOPED_TRACE(s.stage);
        EXPECT_EQ(service.setReset(s.stage), 1);
        EXPECT_EQ(sent("reset_evse"), s.reset);
        const uint8_t flags = bridge_load(bridge());
        EXPECT_EQ((flags & BRIDGE_CLOSE_COM) != 0, s.closeCom != 0);
        EXPECT_EQ((flags & BRIDGE_TRANS_STOP) != 0, s.transStop != 0);
        // The stages must change their own two bits and not store a whole flag byte, or the
        // receive timeout would be lost.
        EXPECT_TRUE(flags & BRIDGE_COM_RX_TIMEOUT);
    }
}

TEST_F(ControlBoardServiceTest, FirmwareStagesDriveUpgradeNbUpgradeAndTheBridge) {
    struct Stage {
        UpdateFirmwareStage stage;
        int upgrade, nbUpgrade, closeCom, transStop;
    };
    // The order here is the order of use, not of the enumeration values: the unit start comes
    // first, although the table above calls it stage 3 and the announcement stage 0. nb_upgrade
    // spans the whole sequence, while Upgrade is set only during the announcement.
    const Stage stages[] = {{UPDATE_FIRMWARE_UNIT_START, 0, 1, 0, 0},
                            {UPDATE_FIRMWARE_ANNOUNCE, 1, 1, 0, 0},
                            {UPDATE_FIRMWARE_FREE_PORT, 0, 1, 1, 1},
                            {UPDATE_FIRMWARE_BOARD_DONE, 0, 1, 0, 0},
                            {UPDATE_FIRMWARE_UNIT_END, 0, 0, 0, 0}};
    ControlBoardService service(1, nullptr);
    for (const Stage& s : stages) {
        SCOPED_TRACE(s.stage);
        EXPECT_EQ(service.setUpdateFirmware(s.stage), 1);
        EXPECT_EQ(sent("Upgrade"), s.upgrade);
        EXPECT_EQ(sent("nb_upgrade"), s.nbUpgrade);
        const uint8_t flags = bridge_load(bridge());
        EXPECT_EQ((flags & BRIDGE_CLOSE_COM) != 0, s.closeCom != 0);
        EXPECT_EQ((flags & BRIDGE_TRANS_STOP) != 0, s.transStop != 0);
    }
}

TEST_F(ControlBoardServiceTest, MissingSegmentsFailAndWriteNothing) {
    // The detach comes before construction, so this service never sees a send segment.
    qv_shm_detach(QV_SHM_CB_SND);
    ControlBoardService noSend(1, nullptr);
    EXPECT_EQ(noSend.setEvseEnable(1), 0);
    // This setter writes nothing even when the segment is there, yet it still reports the missing
    // segment with 0.
    EXPECT_EQ(noSend.setChargeAvailability(1), 0);
    EXPECT_EQ(noSend.clear(), 0);
    EXPECT_EQ(noSend.setReset(RESET_STAGE_REQUEST), 0);
    // The segment has to be back before sendBytes() can read it; the record then shows that the
    // failed calls left no trace.
    ASSERT_EQ(qv_shm_attach(QV_SHM_CB_SND), 0);
    EXPECT_EQ(sendBytes(), record({}));

    qv_shm_detach(QV_SHM_BRIDGE);
    ControlBoardService noBridge(1, nullptr);
    EXPECT_EQ(noBridge.setEvseEnable(1), 1);
    // The stage calls need both segments. They must fail before touching the record, otherwise the
    // board would see a reset or upgrade request while the port bits could not be set. The two
    // checks at the end confirm this.
    EXPECT_EQ(noBridge.setReset(RESET_STAGE_REQUEST), 0);
    EXPECT_EQ(noBridge.setUpdateFirmware(UPDATE_FIRMWARE_ANNOUNCE), 0);
    EXPECT_EQ(sent("reset_evse"), 0);
    EXPECT_EQ(sent("Upgrade"), 0);
}

}  // namespace
