/*
 * Prepares the sandbox the storage tests run in and gives them two helpers: one runs sqlite3 in a
 * process of its own, the other fills in default settings.
 */
#include "storage_fixture.h"

#include "createdir.h"
#include "qv_process.h"
#include "qv_root.h"

StorageTest::StorageTest() {
    EXPECT_EQ(createDirFor(kPropertyFile), 1);
    EXPECT_EQ(createDirFor("/mnt/config/ocpp/database/.bak/x"), 1);
    root.linkProgram(kSqliteTool, "/usr/bin/sqlite3");
}

std::string sqliteTool(const char* file, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {kSqliteTool, qv_path(file)};
    argv.insert(argv.end(), args.begin(), args.end());
    RunOptions options;
    options.capture_output = true;
    options.merge_stderr = true;
    options.timeout_ms = 20000;
    const RunResult r = qv_run(argv, options);
    return r.ok() ? r.output : r.output + "exit " + std::to_string(r.exit_code);
}

void loadDefaults(DatabasePropertyV16& db) {
    for (int table = 0; table < DATABASE_PROPERTY_TABLE_NONE; ++table) {
        for (int key = 0; key < db.get_maxkey(table); ++key) {
            // Zeroed for each key, so a read that writes nothing counts as no stored value.
            sqlite_cell value = {};
            db.get_value_by_key(table, key, value);
            const auto def = db.get_defvalue_by_key(table, key);
            if (value[0] == '\0' && def) {
                // A failed write ends this function at that key, but the caller carries on.
                ASSERT_EQ(db.set_value_by_key(table, key, def->c_str()), OCPP_ERROR_v16::NONE);
            }
        }
    }
}
