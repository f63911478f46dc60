#pragma once
// The archive database: one SQLite file per user profile; every caller has a connection of its own.
// The store, its connections, transactions and queries in one include.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include "archive/connection_pool.h"
#include "archive/query.h"
#include "archive/store.h"
#include "archive/transaction.h"
#include "lib/result.h"
