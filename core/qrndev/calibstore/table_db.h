// The table-database adaptor of web mode. It is the one piece that talks to the database
// client: it keeps a query template, packs each request for table entries into a JSON payload,
// holds payloads that are to go out together as pending queries, sends them (alone with
// "getData", together with "getMultiData"), checks the reply and gives a result or throws
// TableDbError. The client is made through a factory, so that under Python the client module
// is loaded by its name when an adaptor is made (and can be replaced), while standalone C++
// uses the core's HTTP client directly.
#pragma once

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "commonkit.h"
#include "support/logging.h"
#include "support/value.h"

namespace quelvor::qrndev::calibstore {

using commonkit::RetPtr;
using qrnpublic::RetCode;
using support::Value;

// A refusal or failure of the table database; carries the result to hand back.
class TableDbError : public std::runtime_error {
public:
    TableDbError(RetCode code, const std::string& msg)
        : std::runtime_error(msg), ret_(commonkit::makeRet(code, Value(msg))) {}
    const RetPtr& ret() const { return ret_; }

private:
    RetPtr ret_;
};

// What the adaptor needs of a database client: one POST of a JSON payload to the table's
// endpoint followed by a command word, giving the decoded reply, or a text on failure.
class TableDbClient {
public:
    virtual ~TableDbClient() = default;
    virtual Value queryDB(const Value& payload, const std::string& queryCmd) = 0;
};

// The query template, shared with whoever made the adaptor (the adaptor changes it in place).
class TableDbTemplate {
public:
    virtual ~TableDbTemplate() = default;
    virtual support::Map get() const = 0;
    virtual void set(const std::string& key, Value value) = 0;
};

// A template held by the core.
class MapTemplate : public TableDbTemplate {
public:
    explicit MapTemplate(support::Map m) : map_(std::move(m)) {}
    support::Map get() const override { return map_; }
    void set(const std::string& key, Value value) override { map_.set(key, std::move(value)); }

private:
    support::Map map_;
};

// Makes the client of a table; throws when the client cannot be made.
using TableDbClientFactory = std::function<std::shared_ptr<TableDbClient>(const std::string&)>;

class QRNTableDB {
public:
    // Makes the client through the installed factory; a failure is logged ("Dynamically import
    // DB lib failed") and leaves an adaptor without client, whose requests then fail with
    // ERROR_DB_SERVER like an unreachable server.
    QRNTableDB(const std::string& tableName, std::shared_ptr<TableDbTemplate> temp);

    // Asks for the entries named by key (a text, a list of texts = one dotted path, or a list
    // of lists = one path each) within category. applySetting false keeps the payload as a
    // pending query and gives an empty OK result; true sends it (with the pending ones, which
    // then come back as a list in query order). Throws TableDbError.
    RetPtr query(const Value& key = Value(""), const std::string& category = "GENERAL",
                 bool applySetting = true);
    // Sends the template alone with the command "get" + name + "List". Throws TableDbError.
    RetPtr getTableList(const std::string& name);
    RetPtr setFreq(Value freq);
    RetPtr setAAKitName(Value name);
    void cleanQueryCache() { pending_.clear(); }
    std::size_t pendingCount() const { return pending_.size(); }
    const std::vector<Value>& pending() const { return pending_; }
    const std::shared_ptr<TableDbTemplate>& templ() const { return template_; }
    const std::shared_ptr<TableDbClient>& client() const { return client_; }
    bool hasClient() const { return static_cast<bool>(client_); }

    // The payload of one query (template members, "category", "query").
    Value makePayload(const Value& key, const std::string& category) const;
    // The dotted key paths of a key.
    static std::vector<std::string> keyPaths(const Value& key);

    // Interprets one reply of the client: the result, or TableDbError.
    // What a reply's "data" must be: a map (a query, one entry per key path; a combined query,
    // one per pending key) or a list (a list request). Any other form is ERROR_DB_FEEDBACK.
    // Any takes every form (the reply rules alone).
    enum class DataForm { Map, List, Any };
    static RetPtr interpretReply(const Value& reply, DataForm form = DataForm::Any);

    static void setClientFactory(TableDbClientFactory factory);
    static TableDbClientFactory clientFactory();

private:
    Value send(const Value& payload, const std::string& cmd);

    support::Logger logger_{"TblDB"};
    std::shared_ptr<TableDbClient> client_;
    std::shared_ptr<TableDbTemplate> template_;
    std::vector<Value> pending_;
};

}  // namespace quelvor::qrndev::calibstore
