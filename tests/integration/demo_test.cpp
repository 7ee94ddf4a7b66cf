// `./run --demo`: the demo model behind the proxy on examples/demo-config.json. The first examples
// a newcomer runs give the answers the README prints, ids and times aside.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>

#include <nlohmann/json.hpp>

#include "support/client.hpp"
#include "support/process.hpp"

namespace morvel::testing {
namespace {

// The demo model on a port of the system's choosing, and the proxy on the demo configuration
// pointed at that port.
class DemoSetup : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string ready = "demo model listening on 127.0.0.1:";
        const auto line = model.wait_for_stdout_containing(ready, 10s);
        ASSERT_TRUE(line) << "the demo model did not start";
        model_port = static_cast<std::uint16_t>(std::stoi(line->substr(ready.size())));

        std::ifstream file(std::string(MORVEL_SOURCE_DIR) + "/examples/demo-config.json");
        std::string config(std::istreambuf_iterator<char>(file), {});
        const std::string fixed = "127.0.0.1:3848";
        for (auto at = config.find(fixed); at != std::string::npos; at = config.find(fixed)) {
            config.replace(at, fixed.size(), "127.0.0.1:" + std::to_string(model_port));
        }
        proxy = ProxyProcess::serving({{"AI_MORVEL_CONFIG", config}});
    }

    HttpResponse chat(const std::string& body) const {
        return send_request(proxy->port(), {.method = "POST",
                                            .path = "/v1/chat/completions",
                                            .headers = {"content-type: application/json"},
                                            .body = body});
    }

    ProxyProcess model{MORVEL_DEMO_MODEL_BINARY, {"0"}};
    std::uint16_t model_port = 0;
    std::unique_ptr<ProxyProcess> proxy;
};

// The answer with every completion id and time stamp written as in the README.
std::string stamped_alike(const std::string& answer) {
    static const std::regex id(R"re("id":"chatcmpl-[^"]*")re");
    static const std::regex created(R"re("created":[0-9]+)re");
    return std::regex_replace(std::regex_replace(answer, id, R"("id":"chatcmpl-demo-N")"), created, R"("created":T)");
}

const std::string kTools =
    R"("tools":[{"type":"function","function":{"name":"get_weather","parameters":{"type":"object","properties":{"city":{"type":"string"}}}}}])";
const std::string kQuestion = R"({"role":"user","content":"What is the weather in Paris?"})";

struct Example {
    std::string name;
    std::string body;
    std::string content_type;
    std::string answer;
};

TEST_F(DemoSetup, FirstExamplesGiveThePrintedAnswers) {
    const auto chunk = [](const std::string& choice) {
        return R"(data: {"choices":[)" + choice +
               R"(],"created":T,"id":"chatcmpl-demo-N","model":"demo-tools","object":"chat.completion.chunk"})" + "\n\n";
    };
    const std::vector<Example> examples = {
        {"a chat through the inline model",
         R"({"model":"demo-tools","messages":[{"role":"user","content":"Hello there"}]})", "application/json",
         R"({"choices":[{"finish_reason":"stop","index":0,"message":{"content":"Demo model here. You said: Hello there","role":"assistant"}}],"created":T,"id":"chatcmpl-demo-N","model":"demo-tools","object":"chat.completion"})"},
        {"a tool call, whole",
         R"({"model":"demo-tools","messages":[)" + kQuestion + "]," + kTools + "}", "application/json",
         R"({"choices":[{"finish_reason":"stop","index":0,"message":{"content":"","role":"assistant","tool_calls":[{"function":{"arguments":"{\"city\":\"Paris\"}","name":"get_weather"},"id":"call_1","type":"function"}]}}],"created":T,"id":"chatcmpl-demo-N","model":"demo-tools","object":"chat.completion"})"},
        {"a tool call, streamed one token per event",
         R"({"model":"demo-tools","stream":true,"messages":[)" + kQuestion + "]," + kTools + "}", "text/event-stream",
         chunk(R"({"delta":{"content":"","role":"assistant"},"finish_reason":null,"index":0})") +
             chunk(R"({"delta":{"content":""},"finish_reason":null,"index":0})") +
             chunk(R"({"delta":{"content":""},"finish_reason":null,"index":0})") +
             chunk(R"({"delta":{"content":"","tool_calls":[{"function":{"arguments":"{\"city\":\"Paris\"}","name":"get_weather"},"id":"call_1","index":0,"type":"function"}]},"finish_reason":null,"index":0})") +
             chunk(R"({"delta":{},"finish_reason":"tool_calls","index":0})") + "data: [DONE]\n\n" + "data: [DONE]\n\n"},
        {"the tool's result sent back",
         R"({"model":"demo-tools","messages":[)" + kQuestion +
             R"(,{"role":"assistant","content":null,"tool_calls":[{"id":"call_1","type":"function","function":{"name":"get_weather","arguments":"{\"city\":\"Paris\"}"}}]},{"role":"tool","tool_call_id":"call_1","content":"18 C and sunny"}],)" +
             kTools + "}",
         "application/json",
         R"({"choices":[{"finish_reason":"stop","index":0,"message":{"content":"The tool says: 18 C and sunny","role":"assistant"}}],"created":T,"id":"chatcmpl-demo-N","model":"demo-tools","object":"chat.completion"})"},
        {"a chat through the pass-through model",
         R"({"model":"demo","messages":[{"role":"user","content":"Hello there"}]})", "application/json",
         R"({"id":"chatcmpl-demo-N","object":"chat.completion","created":T,"model":"demo","choices":[{"index":0,"message":{"role":"assistant","content":"Demo model here. You said: Hello there"},"finish_reason":"stop"}]})"},
    };
    for (const auto& example : examples) {
        SCOPED_TRACE(example.name);
        const auto response = chat(example.body);
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(response.header("content-type"), example.content_type);
        EXPECT_EQ(stamped_alike(response.body), example.answer);
    }
}

// A streamed answer of the demo model carries one token in each event, blanks kept before it.
TEST_F(DemoSetup, ModelStreamsOneTokenPerEvent) {
    const auto response = send_request(
        model_port, {.method = "POST",
                     .path = "/v1/chat/completions",
                     .body = R"({"model":"m","stream":true,"messages":[{"role":"user","content":"a  b\nc"}]})"});
    ASSERT_EQ(response.status, 200);
    std::vector<std::string> contents;
    static const std::regex content(R"re("delta":\{"content":"((?:[^"\\]|\\.)*)"\})re");
    for (auto it = std::sregex_iterator(response.body.begin(), response.body.end(), content); it != std::sregex_iterator();
         ++it) {
        contents.push_back((*it)[1]);
    }
    EXPECT_EQ(contents, (std::vector<std::string>{"Demo", " model", " here.", " You", " said:", " a", "  b", "\\nc"}));
    // The role, the eight tokens, the finish and "[DONE]".
    std::size_t events = 0;
    for (auto at = response.body.find("data: "); at != std::string::npos; at = response.body.find("data: ", at + 1)) ++events;
    EXPECT_EQ(events, 11u);
}

// The demo model reads the tags from the tool prompt it is sent, whatever the profile makes them.
TEST_F(DemoSetup, ModelFollowsTheToolPrompt) {
    const auto prompt = [](const std::string& tools) {
        return nlohmann::json{{"role", "system"},
                              {"content", "You may call tools using the following XML format.\n"
                                          "Call: [[call who=\"TOOL_NAME\" ref=\"CALL_ID\">ARGUMENTS_JSON]]\n"
                                          "Result: [[result who=\"TOOL_NAME\" ref=\"CALL_ID\">result body]]\n"
                                          "Available tools JSON schema:\n" +
                                              tools}};
    };
    const auto user = [](const std::string& text) { return nlohmann::json{{"role", "user"}, {"content", text}}; };
    const std::string lookup =
        R"([{"type":"function","function":{"name":"lookup","parameters":{"properties":{"a":{},"b":{}}}}}])";
    struct Case {
        std::string name;
        nlohmann::json messages;
        std::string content;
    };
    const std::vector<Case> cases = {
        {"a question: a call in the prompt's form, each parameter the last word",
         {prompt(lookup), user("Where is  Oslo ?")}, R"([[call who="lookup" ref="call_1">{"a":"Oslo","b":"Oslo"}]])"},
        {"a tool without parameters", {prompt(R"([{"function":{"name":"now"}}])"), user("Time?")},
         R"([[call who="now" ref="call_1">{}]])"},
        {"no tool with a name", {prompt(R"([{"function":{}}])"), user("Time?")}, "Demo model here. You said: Time?"},
        {"not a question", {prompt(lookup), user("Oslo.")}, "Demo model here. You said: Oslo."},
        {"a question without a tool prompt", {user("Time?")}, "Demo model here. You said: Time?"},
        {"a result in the prompt's form",
         {prompt(lookup), user("Where?"), user("[[result who=\"lookup\" ref=\"call_1\">\n north \n]]")},
         "The tool says: north"},
        {"a result in another form is text", {prompt(lookup), user("<tool_result> name=\"x\" id=\"y\">z</tool_result>")},
         R"(Demo model here. You said: <tool_result> name="x" id="y">z</tool_result>)"},
        {"no messages", nlohmann::json::array(), "Demo model here. You said nothing."},
    };
    for (const auto& [name, messages, content] : cases) {
        SCOPED_TRACE(name);
        const auto response = send_request(model_port, {.method = "POST",
                                                        .path = "/v1/chat/completions",
                                                        .body = nlohmann::json{{"messages", messages}}.dump()});
        ASSERT_EQ(response.status, 200);
        EXPECT_EQ(nlohmann::json::parse(response.body)["choices"][0]["message"]["content"], content);
    }
}

TEST_F(DemoSetup, ModelRefusesWhatItCannotAnswer) {
    struct Case {
        std::string method;
        std::string path;
        std::string body;
        long status;
    };
    for (const auto& [method, path, body, status] : std::vector<Case>{{"POST", "/v1/chat/completions", "not json", 400},
                                                                       {"POST", "/v1/chat/completions", R"({"messages":{}})", 400},
                                                                       {"GET", "/v1/chat/completions", "", 405},
                                                                       {"POST", "/v1/models", "{}", 404},
                                                                       {"POST", "/v1/chat/completions", std::string(9 << 20, 'a'), 413}}) {
        SCOPED_TRACE(method + " " + path + " " + body.substr(0, 20));
        const auto response = send_request(model_port, {.method = method, .path = path, .body = body});
        EXPECT_EQ(response.status, status);
        EXPECT_TRUE(response.body.starts_with(R"({"error":{"message":")")) << response.body;
    }
    EXPECT_TRUE(raw_exchange(model_port, "GARBAGE\r\n\r\n").starts_with("HTTP/1.1 400 Bad Request\r\n"));
}

}  // namespace
}  // namespace morvel::testing
