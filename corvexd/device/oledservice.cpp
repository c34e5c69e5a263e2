#include "oledservice.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "oleddriver.h"
#include "qv_shm.h"

namespace {

// The order of the rows matters: the driver's currency table uses the bytes 0 for EUR and 1 to 3
// for RSD, in step with these glyphs.
constexpr uint8_t kGlyphs[4][8] = {
    {0x07, 0x08, 0x1E, 0x08, 0x1E, 0x08, 0x07, 0x00},  // euro sign
    {0x0E, 0x0A, 0x0A, 0x0A, 0x0A, 0x1F, 0x11, 0x00},  // Cyrillic capital De
    {0x00, 0x11, 0x13, 0x15, 0x19, 0x11, 0x00, 0x00},  // Cyrillic small i
    {0x00, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x00, 0x00},  // Cyrillic small en
};

// The scroll cycle of line 1, shared by every service object as the display is.
std::string lastLine1;
int scrollPosition = 0;
int scrollSpan = 0;
int holdCount = 5;

size_t length(const char* text) {
    return text ? std::strlen(text) : 0;
}

const char* orEmpty(const char* text) {
    return text ? text : "";
}

}  // namespace

OledService::OledService(QObject* parent) : QObject(parent) {
    attachSharedMemory();
    // The segment is attached before this test, so without a display setText still keeps its
    // frames in the record.
    if (OLED_init() != 0)
        return;
    OLED_command(0x40);
    for (const auto& glyph : kGlyphs)
        OLED_show(glyph, sizeof glyph);
}

OledService::~OledService() {
    OLED_close();
}

int OledService::attachSharedMemory() {
    if (shmctrl_attach(QV_SHM_OLED) != 0)
        return -1;
    record_ = static_cast<shm_oled_service_data*>(qv_shm_mapping[QV_SHM_OLED].address);
    return 0;
}

int OledService::detachSharedMemory() {
    if (!record_)
        return 0;
    // Cleared before the detach, so that later calls meet their null checks and not an address
    // that is no longer mapped.
    record_ = nullptr;
    return shmctrl_detach(QV_SHM_OLED);
}

void OledService::setAuxValue(int value) {
    if (record_)
        record_->aux_value = value;
}

int OledService::getDispCurrency(char* code, uint8_t* out) {
    return getDispCurrencyBytes(code, out);
}

void OledService::initConvert(const char* line1, char* currency, char* fee) {
    // The currency counts with the length of its code, not of its sign. Twelve characters with
    // "USD" and "0.50" give 12 + 3 + 1 + 4 = 20 and stand still; thirteen give 21 and scroll with
    // a span of 14. Without a fee, 19 characters are the longest text that stands still.
    const size_t total = length(currency) && length(fee)
                             ? length(line1) + length(currency) + 1 + length(fee)
                             : length(line1) + 1;
    scrollPosition = 0;
    if (total <= OLED_COLUMNS) {
        scrollSpan = 0;
        oledDebug("%s total_len_line1 <=20 [%s] [%s] [%s]\n\n", "initConvert", orEmpty(line1),
                  orEmpty(currency), orEmpty(fee));
    } else {
        scrollSpan = static_cast<int>(length(line1)) + 1;
        oledDebug("%s total_len_line1 > 20 [%s] [%s] [%s]\n\n", "initConvert", orEmpty(line1),
                  orEmpty(currency), orEmpty(fee));
    }
}

void OledService::runConvert(const char* line1, char* currency, char* fee, char* out) {
    uint8_t sign[4] = {};
    const int g = length(currency) ? getDispCurrencyBytes(currency, sign) : 0;
    const int f = static_cast<int>(length(fee));
    const bool feePart = g >= 1 && f >= 1;
    const std::string text = orEmpty(line1);
    std::string shown;
    const bool scrolling = scrollPosition < scrollSpan;
    if (scrolling) {
        const size_t at = std::min<size_t>(scrollPosition, text.size());
        // The text is rotated: with 24 characters at position 10, the line shows characters 10 to
        // 23 and then 0 to 5. At the last position, equal to the text's length, it shows the start
        // again.
        shown = (text.substr(at) + text.substr(0, at)).substr(0, OLED_COLUMNS);
        shown.resize(OLED_COLUMNS, ' ');
        if (feePart) {
            // The fee ends in the last column; a fee too long for the display keeps
            // its first characters.
            std::string tail = " " + std::string(sign, sign + g) + orEmpty(fee);
            tail.resize(std::min<size_t>(tail.size(), OLED_COLUMNS));
            shown.replace(OLED_COLUMNS - tail.size(), tail.size(), tail);
        }
        oledDebug("%s ==>disp=[%s] len_cc=%d len_fee=%d \n", "runConvert", shown.c_str(), g, f);
        if (!feePart)
            oledDebug(">>>1 \n");
    } else {
        shown = text;
        if (feePart)
            shown += " " + std::string(sign, sign + g) + orEmpty(fee);
        oledDebug(">>>2 \n");
    }
    // The sizeof does not evaluate record_, so this limit also works when no segment is attached.
    if (shown.size() > sizeof record_->line1)
        shown.resize(sizeof record_->line1);
    if (out) {
        std::memcpy(out, shown.data(), shown.size());
        out[shown.size()] = '\0';
    }
    if (record_) {
        std::memset(record_->line1, 0, sizeof record_->line1);
        std::memcpy(record_->line1, shown.data(), shown.size());
        // The length is stored because the sign for EUR is a zero byte, so the composed line
        // cannot be measured as a zero-ended string.
        record_->line1_len = static_cast<int32_t>(shown.size());
    }
    if (!scrolling)
        return;
    // With a hold count of 5, five calls return here and the sixth moves on, so the start of the
    // text is shown for six frames.
    if (scrollPosition == 0 && holdCount > 0) {
        --holdCount;
        return;
    }
    // This sets the hold for the next cycle: the two parking texts then scroll on after a single
    // frame at the start.
    holdCount = text == "Pre-Charge Parking " || text == "Post-Charge Parking " ? 0 : 5;
    // Forgetting the text at the end of the cycle makes the next setText see a difference and call
    // initConvert, which puts the position back to 0.
    if (++scrollPosition >= scrollSpan)
        lastLine1.clear();
}

void OledService::setText(const char* line1, const void* line2, int line2Len, char* currency,
                          char* fee, uint8_t line2Off, int statusGlyph) {
    if (!record_)
        return;
    line1 = orEmpty(line1);
    if (lastLine1 != line1) {
        oledDebug("%s string differ [%s], [%s] \n\n", "setText", lastLine1.c_str(), line1);
        initConvert(line1, currency, fee);
        lastLine1 = line1;
    }
    char buffer[65];
    std::memset(buffer, 0, sizeof buffer);
    std::memset(buffer, ' ', OLED_COLUMNS);
    runConvert(line1, currency, fee, buffer);

    const int kept = std::clamp(line2Len, 0, static_cast<int>(sizeof record_->line2));
    std::memset(record_->line2, 0, sizeof record_->line2);
    if (line2 && kept > 0)
        std::memcpy(record_->line2, line2, kept);
    record_->line2_len = kept;
    record_->fee[0] = '\0';
    record_->currency[0] = '\0';
    record_->line2_off = line2Off;
    record_->status_glyph = statusGlyph;
    record_->update_count = updateCount_ % 10;
    ++updateCount_;
    updateText(record_);
}
