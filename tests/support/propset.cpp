// Sets configuration values in the property database under QV_ROOT before corvexd starts,
// as an operator would have configured the station: propset NAME=VALUE ... Names are looked
// up in the parameter, static, dynamic and configuration tables in turn. Creates the
// database with its defaults when it is missing. Exit status 0, or 1 on any failure; refuses
// to run without a sandbox root.
#include <QCoreApplication>
#include <cstdio>
#include <cstring>
#include <string>

#include "createdir.h"
#include "databasepropertyv16.h"
#include "qv_root.h"

int main(int argc, char** argv) {
    if (!qv_sandboxed()) {
        std::fprintf(stderr, "propset: QV_ROOT must name a sandbox root\n");
        return 1;
    }
    QCoreApplication app(argc, argv);
    // The folders corvexd would make at its first start.
    createDirFor("/mnt/config/ocpp/database/.bak/.");
    DatabasePropertyV16 db(1, QStringLiteral("/mnt/config/ocpp/"));
    const int tables[] = {DATABASE_PROPERTY_TABLE_PARAMETER, DATABASE_PROPERTY_TABLE_STATIC,
                          DATABASE_PROPERTY_TABLE_DYNAMIC, DATABASE_PROPERTY_TABLE_CONFIGURATION};
    int status = 0;
    for (int i = 1; i < argc; ++i) {
        const char* eq = std::strchr(argv[i], '=');
        if (!eq) {
            std::fprintf(stderr, "propset: %s: expected NAME=VALUE\n", argv[i]);
            return 1;
        }
        const std::string name(argv[i], static_cast<size_t>(eq - argv[i]));
        bool done = false;
        for (int table : tables) {
            const int row = db.name2key(table, name.c_str());
            if (row < 0)
                continue;
            done = db.set_value_by_key(table, row, eq + 1) == OCPP_ERROR_v16::NONE;
            break;
        }
        if (!done) {
            std::fprintf(stderr, "propset: %s: not set\n", name.c_str());
            status = 1;
        }
    }
    return status;
}
