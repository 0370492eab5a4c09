#include "linkhub/web.h"

#include <algorithm>

#include "support/errors.h"
#include "support/pytext.h"

namespace quelvor::linkhub {

_webConn::_webConn(std::string sn_, WebCallbackPtr web_callback, std::string web_client_id_)
    : sn(std::move(sn_)),
      web_client_id(std::move(web_client_id_)),
      web_callback_(std::move(web_callback)) {}

WebCallbackPtr _webConn::web_callback() const {
    std::lock_guard lock(mutex_);
    return web_callback_;
}

std::vector<Value> _webConn::batchCommands() const {
    std::lock_guard lock(mutex_);
    return _batch_cmd_list;
}

void _webConn::clear() {
    WebCallbackPtr callback;
    std::vector<Value> queue;
    {
        std::lock_guard lock(mutex_);
        callback = std::move(web_callback_);
        queue.swap(_batch_cmd_list);
    }
}

void _webConn::set_web_callback(WebCallbackPtr web_callback) {
    std::lock_guard lock(mutex_);
    web_callback_ = std::move(web_callback);
}

namespace {
Value callBack(const WebCallbackPtr& cb, const std::string& sn, const Value& cmd,
               const Value& rspType) {
    if (!cb) throw TypeError("'NoneType' object is not callable");
    return cb->call(sn, cmd, rspType);
}
}  // namespace

Value _webConn::send(const Value& cmd, const Value& rspType, const Value& apply_sending) {
    std::unique_lock lock(mutex_);
    if (!apply_sending.truthy()) {
        _batch_cmd_list.push_back(cmd);
        return Value(commonkit::okRet(0));
    }
    WebCallbackPtr cb = web_callback_;
    if (!_batch_cmd_list.empty()) {
        // The queue goes instead of cmd; it is emptied only once the callback has returned, so
        // a callback that fails leaves the commands queued.
        Value queue(support::List(_batch_cmd_list.begin(), _batch_cmd_list.end()));
        std::size_t handed = _batch_cmd_list.size();
        lock.unlock();
        Value answer = callBack(cb, sn, queue, rspType);
        lock.lock();
        _batch_cmd_list.erase(_batch_cmd_list.begin(),
                              _batch_cmd_list.begin() + static_cast<std::ptrdiff_t>(std::min(
                                                            handed, _batch_cmd_list.size())));
        return answer;
    }
    lock.unlock();
    return callBack(cb, sn, cmd, rspType);
}

Reply _webConn::exchange(std::string_view command, RspType kind, Pause) {
    return Reply::fromRet(*sendCmd(Value(command), Value(kind), Value(true)));
}

Reply _webConn::exchangeBytes(std::string_view command, RspType kind, Pause) {
    return Reply::fromRet(
        *sendCmd(Value(support::Bytes{std::string(command)}), Value(kind), Value(true)));
}

RetPtr _webConn::sendCmd(const Value& cmd, const Value& rspType, const Value& apply_sending) {
    Value answer = send(cmd, rspType, apply_sending);
    if (answer.isObject()) {
        if (auto ret = std::dynamic_pointer_cast<RetType>(answer.asObject())) return ret;
    }
    return commonkit::makeRet(RetCode::ERROR,
                              "Web callback gave no result: " + support::repr(answer));
}

void _webConn::setConnTimeout(const Value& timeout) {
    // "%d" % timeout: numbers lose their fraction, anything else is a TypeError.
    std::string text = support::percentFormat("conn_param:%d", {timeout});
    send(Value(text), Value(RspType::RSP_NONE), Value(true));
}

QRNWebCommService::QRNWebCommService(WebCallbackPtr web_callback, std::string web_client_id)
    : __web_callback(std::move(web_callback)), __web_client_id(std::move(web_client_id)) {}

void QRNWebCommService::set_web_callback(WebCallbackPtr web_callback) {
    std::lock_guard lock(mutex_);
    __web_callback = std::move(web_callback);
}

WebConnPtr QRNWebCommService::initDeviceConn(const std::string& sn) {
    std::lock_guard lock(mutex_);
    auto conn = std::make_shared<_webConn>(sn, __web_callback ? __web_callback->share() : nullptr,
                                           __web_client_id);
    auto it =
        std::find_if(__devConn.begin(), __devConn.end(), [&](auto& e) { return e.first == sn; });
    if (it != __devConn.end()) __devConn.erase(it);
    __devConn.emplace_back(sn, conn);
    return conn;
}

WebCallbackPtr QRNWebCommService::web_callback() const {
    std::lock_guard lock(mutex_);
    return __web_callback;
}

std::vector<std::pair<std::string, WebConnPtr>> QRNWebCommService::connections() const {
    std::lock_guard lock(mutex_);
    return __devConn;
}

void QRNWebCommService::clear() {
    WebCallbackPtr callback;
    std::vector<std::pair<std::string, WebConnPtr>> table;
    {
        std::lock_guard lock(mutex_);
        callback = std::move(__web_callback);
        table.swap(__devConn);
    }
}

WebConnPtr QRNWebCommService::connectionOf(const std::string& sn) const {
    std::lock_guard lock(mutex_);
    for (const auto& [key, conn] : __devConn)
        if (key == sn) return conn;
    return nullptr;
}

}  // namespace quelvor::linkhub
