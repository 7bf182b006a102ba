// The status window's table of events, driven with the dialog's own messages
// (by their WinUser.h numbers): what each one does and what the dialog
// procedure answers.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "resource_ids.h"
#include "status_events.h"

namespace kelvora {
namespace {

// One message as the dialog procedure receives it, with the action expected and whether the
// procedure reports it as handled. The two are separate: an action can be asked for while the
// message is still reported as unhandled.
struct MessageCase {
    const char* name;
    uint32_t message;
    uintptr_t wParam;
    StatusAction action;
    bool handled;
};

// Packs a command as WM_COMMAND carries it, the control's id in the low 16 bits and the
// notification code above them. Code 6 with an id gives 0x60000 | id. The id must lie in 0 to
// 0xFFFF, or it would run into the code.
constexpr uintptr_t Command(int id, int notification = 0) {
    return static_cast<uintptr_t>(notification) << 16 | static_cast<uintptr_t>(id);
}

constexpr int kIdOk = 1;            // IDOK: Enter without a default button
constexpr int kIdCancel = 2;        // IDCANCEL: Escape
constexpr int kButtonSetFocus = 6;  // BN_SETFOCUS
// This message and the next two have no action in the table; they check that whatever it does not
// know is answered with none and left unhandled.
constexpr uint32_t kMessagePaint = 0x000F;
constexpr uint32_t kMessageDestroy = 0x0002;
constexpr uint32_t kMessageSysCommand = 0x0112;

// Closing takes two steps: the Quit command only requests a close, and the close message is what
// ends the dialog. A timer ticks whatever its id. For commands only the low word decides, so the
// same id is tried with a notification code and with the topmost bit of wParam set.
const MessageCase kMessages[] = {
    {"InitDialogSetsUpAndLetsTheManagerSetTheFocus", kMessageInitDialog, 0, StatusAction::setUp, true},
    {"TimerOne", kMessageTimer, 1, StatusAction::tick, true},
    {"TimerZeroFromTheDialogItself", kMessageTimer, 0, StatusAction::tick, true},
    {"TimerOfAnyOtherId", kMessageTimer, 77, StatusAction::tick, true},
    {"Reset", kMessageCommand, Command(IDC_RESET), StatusAction::reset, true},
    {"QuitAsksForAClose", kMessageCommand, Command(IDC_QUIT), StatusAction::requestClose, true},
    {"OpenGoogleEarthIsNotHandled", kMessageCommand, Command(IDC_OPEN_GOOGLE_EARTH), StatusAction::openGoogleEarth,
     false},
    {"OpenMapFromTheTerminalsKey", kMessageCommand, Command(IDC_OPEN_MAP), StatusAction::openMap, true},
    {"NotificationCodeIsNotLookedAt", kMessageCommand, Command(IDC_RESET, kButtonSetFocus), StatusAction::reset, true},
    {"EscapeDoesNothing", kMessageCommand, Command(kIdCancel), StatusAction::none, false},
    {"EnterWithoutTheDefaultIdDoesNothing", kMessageCommand, Command(kIdOk), StatusAction::none, false},
    {"TheStatusTextIsNoCommand", kMessageCommand, Command(IDC_STATUS), StatusAction::none, false},
    {"HighestIdDoesNothing", kMessageCommand, Command(0xFFFF), StatusAction::none, false},
    {"IdsAreTheLowWordOnly", kMessageCommand, Command(IDC_QUIT, 0xFFFF), StatusAction::requestClose, true},
    {"BitsAboveTheNotificationAreIgnored", kMessageCommand,
     uintptr_t{1} << (sizeof(uintptr_t) * 8 - 1) | Command(IDC_RESET), StatusAction::reset, true},
    {"CloseEndsTheDialog", kMessageClose, 0, StatusAction::end, true},
    {"PaintIsLeftToTheManager", kMessagePaint, 0, StatusAction::none, false},
    {"DestroyIsLeftToTheManager", kMessageDestroy, 0, StatusAction::none, false},
    {"SystemCommandsAreLeftToTheManager", kMessageSysCommand, 0xF060, StatusAction::none, false},
};

class MessageTable : public ::testing::TestWithParam<MessageCase> {};

// The casts let a failure print the action's number, since a scoped enumeration has no output form
// of its own.
TEST_P(MessageTable, ActionAndResult) {
    const MessageCase& c = GetParam();
    StatusStep step = StatusStepForMessage(c.message, c.wParam);
    EXPECT_EQ(static_cast<int>(step.action), static_cast<int>(c.action));
    EXPECT_EQ(step.handled, c.handled);
}

INSTANTIATE_TEST_SUITE_P(Messages, MessageTable, ::testing::ValuesIn(kMessages),
                         [](const ::testing::TestParamInfo<MessageCase>& p) { return std::string(p.param.name); });

// The terminal speaks in events, not messages; the table answers alike.
TEST(EventTable, EventsAnswerAsTheirMessages) {
    // The id is 0 where the event is not a command. StatusEvent::other is paired with the paint
    // message, for which the table has no action.
    struct {
        StatusEvent event;
        int id;
        uint32_t message;
        uintptr_t wParam;
    } pairs[] = {
        {StatusEvent::opened, 0, kMessageInitDialog, 0},
        {StatusEvent::timer, 0, kMessageTimer, 1},
        {StatusEvent::command, IDC_RESET, kMessageCommand, Command(IDC_RESET)},
        {StatusEvent::command, IDC_QUIT, kMessageCommand, Command(IDC_QUIT)},
        {StatusEvent::command, IDC_OPEN_GOOGLE_EARTH, kMessageCommand, Command(IDC_OPEN_GOOGLE_EARTH)},
        {StatusEvent::command, kIdCancel, kMessageCommand, Command(kIdCancel)},
        {StatusEvent::close, 0, kMessageClose, 0},
        {StatusEvent::other, 0, kMessagePaint, 0},
    };
    for (const auto& p : pairs) {
        // Both routes are compared with each other and not with fixed answers; those are pinned by
        // the message cases above. A change made to one route alone fails here.
        StatusStep byEvent = StatusStepFor(p.event, p.id);
        StatusStep byMessage = StatusStepForMessage(p.message, p.wParam);
        EXPECT_EQ(static_cast<int>(byEvent.action), static_cast<int>(byMessage.action)) << p.message;
        EXPECT_EQ(byEvent.handled, byMessage.handled) << p.message;
    }
}

}  // namespace
}  // namespace kelvora
