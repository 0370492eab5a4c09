/*
 * Implements the table-database adaptor. A process-wide client factory, guarded by a mutex, makes
 * the client when a QRNTableDB is constructed; if that throws, the adaptor is left without a
 * client. query builds a payload from a copy of the shared template plus a category and dotted key
 * paths. It then either queues that payload or sends it, alone or together with the queued ones.
 * interpretReply turns each reply into an OK result or a TableDbError. Combined replies come back
 * keyed "query-N" and are put back in queue order.
 */
#include "qrndev/calibstore/table_db.h"

#include <charconv>
#include <mutex>

#include "db/recordclient.h"
#include "support/console.h"
#include "support/errors.h"
#include "support/pytext.h"

namespace quelvor::qrndev::calibstore {

using support::List;
using support::Map;

namespace {

// The core's own client: the HTTP client of the table, announced as the client module would.
class CoreClient : public TableDbClient {
public:
    // Constructing the client prints its announcement line to stdout, once per adaptor.
    explicit CoreClient(const std::string& table) : q_(table) {
        support::writeStdout(q_.printedLine("quelvor.db.recordclient") + "\n");
    }
    Value queryDB(const Value& payload, const std::string& queryCmd) override {
        return q_.queryDB(payload, queryCmd);
    }

private:
    db::DBQueryer q_;
};

std::mutex g_factoryMutex;
// This default factory stays in place until setClientFactory replaces it. The replacement affects
// only adaptors constructed afterwards.
TableDbClientFactory g_factory = [](const std::string& table) -> std::shared_ptr<TableDbClient> {
    return std::make_shared<CoreClient>(table);
};

[[noreturn]] void unexpectedReply() {
    throw TableDbError(RetCode::ERROR_DB_FEEDBACK, "Unexpected reply from DB server");
}

// Joins the texts with dots, so ["TX","HORIZON"] becomes "TX.HORIZON". Any item that is not text
// raises a TypeError worded like Python's str.join.
std::string joinDotted(const std::vector<Value>& parts) {
    std::string path;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) path.push_back('.');
        const Value& p = parts[i];
        if (!p.isText())
            throw TypeError("sequence item " + std::to_string(i) + ": expected str instance, " +
                            p.typeName() + " found");
        path += p.asText();
    }
    return path;
}

}  // namespace

void QRNTableDB::setClientFactory(TableDbClientFactory factory) {
    std::lock_guard<std::mutex> lock(g_factoryMutex);
    g_factory = std::move(factory);
}

TableDbClientFactory QRNTableDB::clientFactory() {
    std::lock_guard<std::mutex> lock(g_factoryMutex);
    return g_factory;
}

QRNTableDB::QRNTableDB(const std::string& tableName, std::shared_ptr<TableDbTemplate> temp)
    : template_(std::move(temp)) {
    try {
        // clientFactory() hands back a copy taken under the lock, so the call that builds the
        // client runs without holding g_factoryMutex.
        client_ = clientFactory()(tableName);
    } catch (const std::exception& e) {
        logger_.exception(support::LogException::from(e), "Dynamically import DB lib failed");
        // A null client_ makes every later send throw ERROR_DB_SERVER instead of failing in the
        // constructor.
        client_.reset();
    }
}

std::vector<std::string> QRNTableDB::keyPaths(const Value& key) {
    std::vector<std::string> paths;
    // A key that is not a list is one path: text is used as it is, and any other value goes
    // through str().
    if (!key.isList()) {
        paths.push_back(key.isText() ? key.asText() : support::str(key));
        return paths;
    }
    const List& items = key.asList();
    // The shape is decided item by item. Leading list items each give one path, and the first
    // non-list item makes the whole list a single path and ends the loop. So [["A","B"],["C"]]
    // gives "A.B" and "C", and ["A","B"] gives "A.B". [["A"],"B"] gives "A" and then throws,
    // because joinDotted meets a list item. An empty list gives no paths.
    for (const Value& item : items) {
        if (item.isList()) {
            paths.push_back(joinDotted(item.asList()));
        } else {
            paths.push_back(joinDotted(items));
            break;
        }
    }
    return paths;
}

Value QRNTableDB::makePayload(const Value& key, const std::string& category) const {
    // get() returns the Map by value, so the category and query set here never reach the shared
    // template.
    Map payload = template_->get();
    payload.set(Value("category"), Value(category));
    List paths;
    for (auto& p : keyPaths(key)) paths.emplace_back(std::move(p));
    payload.set(Value("query"), Value(std::move(paths)));
    return Value(std::move(payload));
}

Value QRNTableDB::send(const Value& payload, const std::string& cmd) {
    if (!client_) throw TableDbError(RetCode::ERROR_DB_SERVER, "DB server connection error");
    return client_->queryDB(payload, cmd);
}

RetPtr QRNTableDB::interpretReply(const Value& reply, DataForm form) {
    // The client reports a failure as text, so a text reply counts as a connection error.
    if (reply.isText()) throw TableDbError(RetCode::ERROR_DB_SERVER, "DB server connection error");
    if (!reply.isMap()) unexpectedReply();
    const Map& m = reply.asMap();
    const Value* code = m.find(Value("code"));
    if (!code) unexpectedReply();
    // Code 0 means the request succeeded. Any other code must come with a message, which becomes
    // the TableDbError text.
    if (*code == Value(0)) {
        const Value* data = m.find(Value("data"));
        if (!data) unexpectedReply();
        // Data of another form (a list or null for a query, a map for a list) is no answer.
        if ((form == DataForm::List && !data->isList()) ||
            (form == DataForm::Map && !data->isMap()))
            unexpectedReply();
        // A one-entry data map is unwrapped to its value, so {"X.Y": 5} gives 5. With two or more
        // entries the map is returned whole.
        if (data->isMap() && data->asMap().size() == 1)
            return commonkit::okRet(data->asMap().items[0].value);
        return commonkit::okRet(*data);
    }
    const Value* message = m.find(Value("message"));
    if (!message) unexpectedReply();
    throw TableDbError(RetCode::ERROR_DB_FEEDBACK,
                       message->isText() ? message->asText() : support::str(*message));
}

RetPtr QRNTableDB::query(const Value& key, const std::string& category, bool applySetting) {
    Value payload = makePayload(key, category);
    // The queue size is taken before this payload is added. An empty queue means the payload goes
    // out alone with "getData".
    const std::size_t n = pending_.size();
    if (!applySetting) {
        pending_.push_back(std::move(payload));
        return commonkit::makeRet();
    }
    logger_.debug("[Query]: %s", payload);
    if (n == 0) return interpretReply(send(payload, "getData"), DataForm::Map);

    // The current payload goes last, so its answer sits last in the ordered list.
    pending_.push_back(std::move(payload));
    Map combined;
    for (std::size_t i = 0; i < pending_.size(); ++i)
        combined.items.push_back({Value("query-" + std::to_string(i)), pending_[i]});
    RetPtr ret = interpretReply(send(Value(std::move(combined)), "getMultiData"), DataForm::Map);
    if (!ret->RetData.isMap()) unexpectedReply();
    const Map& answers = ret->RetData.asMap();
    // Each answer goes to the slot numbered after its "query-" prefix, so "query-1" fills slot 1.
    // A missing prefix, trailing characters or an index of at least the number of answers is an
    // unexpected reply. Slots are counted from the answers received, not from the payloads sent.
    List ordered(answers.size(), Value(0));
    for (const auto& item : answers.items) {
        if (!item.key.isText() || item.key.asText().rfind("query-", 0) != 0) unexpectedReply();
        std::string_view digits = std::string_view(item.key.asText()).substr(6);
        std::size_t index = 0;
        auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), index);
        if (ec != std::errc() || ptr != digits.data() + digits.size() || index >= ordered.size())
            unexpectedReply();
        ordered[index] = item.value;
    }
    // The queue is cleared only after a usable reply. When an exception propagates, the pending
    // payloads stay queued until cleanQueryCache or the next successful send.
    pending_.clear();
    return commonkit::okRet(Value(std::move(ordered)));
}

RetPtr QRNTableDB::getTableList(const std::string& name) {
    // A list request sends the bare template, with no category or query.
    return interpretReply(send(Value(template_->get()), "get" + name + "List"), DataForm::List);
}

RetPtr QRNTableDB::setFreq(Value freq) {
    // setFreq and setAAKitName change the shared template in place, so every later payload and
    // list request carries the new value.
    template_->set("frequency", std::move(freq));
    return commonkit::makeRet();
}

RetPtr QRNTableDB::setAAKitName(Value name) {
    template_->set("AAKIT_NAME", std::move(name));
    return commonkit::makeRet();
}

}  // namespace quelvor::qrndev::calibstore
