// Ini files through iniparser: one record per file, entries named "section:key".
// A record is used by one thread at a time. Paths are board paths.
//
// What iniparser can read back decides what may be stored: values are written quoted
// ("..." or '...'), so they may hold "=", ";", "#", blanks at either end and one kind of
// quote. A value holding a line feed, or both kinds of quote together with a blank at
// either end, ";", "#" or a trailing "\", cannot be written so that it reads back
// exactly, and neither can a line longer than INIFILE_MAX_LINE characters (iniparser
// refuses the whole file then). Such entries are refused when set, so a saved file
// always loads again. Section and key names are kept in lower case by iniparser.
#pragma once

#include <iniparser/iniparser.h>

#define INIFILE_PATH_SIZE 1024
#define INIFILE_KEY_SIZE 1024
// The longest line iniparser reads, without its line feed.
#define INIFILE_MAX_LINE 1022

struct iniparser {
    char path[INIFILE_PATH_SIZE];  // board path, NUL-terminated
    dictionary* dict;              // null when nothing is loaded
};

// Creates the file's folder and the file when missing, then loads it. 0 loaded; -1 when
// the path does not fit the record, the folder cannot be created or iniparser cannot
// load the file (dict is then null).
int inifile_new(const char* path, iniparser* ini);

void inifile_free(iniparser* ini);

// Replaces the file at the record's path with the whole dictionary, atomically: a crash
// leaves the old file or the new one. 0 saved; -1 without dictionary, when the folder
// or the file cannot be written, or when an entry could not be read back exactly (the
// old file is then kept).
int inifile_save(iniparser* ini);

// A copy (malloc, the caller frees) of the value when present and not empty, else a copy
// of def; null when def is null.
char* inifile_get_string(iniparser* ini, const char* section, const char* key, const char* def);
int inifile_get_int(iniparser* ini, const char* section, const char* key, int def);
int inifile_get_boolean(iniparser* ini, const char* section, const char* key, int def);
double inifile_get_double(iniparser* ini, const char* section, const char* key, double def);

// entry: a section name, or "section:key". 1 when it exists, else 0.
int inifile_find_entry(iniparser* ini, const char* entry);

// Adds the section when it is missing (and its name can be written).
void make_section(iniparser* ini, const char* section);

// Sets the entry to value (null: an entry without value), adding the section first.
// 0 done; -1 without dictionary, for a section or key name that cannot be written, or
// for a value that would not read back exactly (see above). Nothing changes on -1.
int inifile_set_entry(iniparser* ini, const char* section, const char* key, const char* value);

void inifile_unset_entry(iniparser* ini, const char* section, const char* key);

// Number of sections; -1 without dictionary.
int inifile_get_nsec(iniparser* ini);
// Name of the n-th section (owned by the dictionary); null without dictionary.
const char* inifile_get_secname(iniparser* ini, int n);
