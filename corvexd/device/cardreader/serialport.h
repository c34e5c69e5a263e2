// Serial port layer of the card-reader drivers: the one shared reader port JMY_hComm,
// its set-up and release in the three module variants, the drivers' fixed waits, and
// the line-mode UART helpers of the factory tools. Process-wide and unguarded: one
// module open at a time, and the caller serialises every exchange.
#pragma once

#include <cstddef>
#include <cstdint>

typedef uint8_t u8;

// Descriptor of the open card-reader port; 0 while closed.
extern int JMY_hComm;

// E680 variant: read-write, non-blocking, raw 8N1. 1 when the port is open (also when
// one was open already, whatever path is given); 0 on failure, the port then stays
// closed or is to be released with port_close().
int port_init(const char* path, int speed, int vtime);
// Releases the port opened by any variant: flushes, restores the settings found at
// open, closes. Always 1.
int port_close();

// REYAX variant (115200 baud) and ELATEC variant (9600 baud): blocking reads that
// return what has arrived, or nothing after the read gap. Results as port_init.
int reyax_port_init(const char* path, int speed, int vtime);
int reyax_port_close();
int elatec_port_init(const char* path, int speed, int vtime);
int elatec_port_close();

// Open and release of a module driver: the port through init (released again on
// failure) and the driver's ok flag. 1 or 0; the release waits 100 ms first and gives 1.
int module_port_open(int (*init)(const char*, int, int), int (*release)(), const char* path,
                     int speed, int vtime, int* ok);
int module_port_close(int (*release)(), int* ok);

// Sleeps ms milliseconds, resuming after interruptions; every fixed wait of the
// drivers and of the local card reader goes through it.
void delayms(int ms);
void elatec_delayms(int ms);

// Test seam: replaces the sleep of delayms() by fn(ms, context) (null restores the
// real sleep), and the read gap of the blocking variants, in tenths of a second
// (negative restores the 3 of the modules). Set before any reader is in use.
typedef void (*cardreader_sleeper)(int ms, void* context);
void cardreader_set_sleeper(cardreader_sleeper fn, void* context);
void cardreader_set_read_gap(int deciseconds);
int cardreader_read_gap(int vtime);  // the gap to apply for a variant's given vtime

// Writes all length bytes to the port: length, or 0 when that failed.
int sio_putb(const u8* buffer, int length);
// One read of up to length bytes into buffer: the count, 0 for nothing, -1 on error
// (also when the port is closed).
int sio_read(u8* buffer, int length);
// Discards input that waits on the port.
void sio_discard_input();

// Writes "<text>: <rc>\n" on standard error.
void show_msg_rc(const char* text, int rc);

// Line-mode UART of the factory tools, with a descriptor of its own.
// 0, or -1 (the port is then closed again).
int uart_init(const char* path, int speed);
int uart_exit();
int uart_bytes_available();                         // bytes waiting; 0 when closed
int uart_fd();                                      // the open port's descriptor; -1 when closed
int uart_read(u8* buffer, int length);              // bytes read; 0 when closed
int uart_write_line(const u8* buffer, int length);  // 0, or -1
