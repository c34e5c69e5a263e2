// The display service: shows a text on the front panel's two lines (line 1 centred, or
// scrolling one step per call with an optional currency sign and fee held at its right
// end; line 2 centred with an optional status glyph) and keeps every text shown in the
// display segment. One caller thread. The daemon carries it but constructs none.
#pragma once

#include <QObject>
#include <cstdint>

#include "shm_oled_data.h"

class OledService : public QObject {
    Q_OBJECT
public:
    // Attaches the display segment, opens the display and loads the four glyphs.
    explicit OledService(QObject* parent);
    // Closes the display; the segment stays attached.
    ~OledService() override;

    // One frame. Texts are zero-ended; line2 holds line2Len display bytes (at most
    // 64 are kept); currency and fee may be null. Without the segment nothing is shown.
    void setText(const char* line1, const void* line2, int line2Len, char* currency, char* fee,
                 uint8_t line2Off, int statusGlyph);
    // The display bytes of a currency code into out (4 bytes): their count, 0 if unknown.
    int getDispCurrency(char* code, uint8_t* out);
    // Decides whether line 1 scrolls, and restarts its cycle.
    void initConvert(const char* line1, char* currency, char* fee);
    // Composes line 1 into the record (out: a buffer of at least 65 bytes) and
    // advances the scroll.
    void runConvert(const char* line1, char* currency, char* fee, char* out);
    int attachSharedMemory();
    int detachSharedMemory();
    void setAuxValue(int value);

    shm_oled_service_data* record() const { return record_; }

private:
    int updateCount_ = 0;
    shm_oled_service_data* record_ = nullptr;
};
