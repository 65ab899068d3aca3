#pragma once
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

class Scheduler;

// One dialog as a flow of the model wants it shown: a message box with a
// title, a text, optional details and its buttons. All plain text.
struct AlertRequest {
    enum class Style { Warning, Critical };
    QString title;
    QString text;
    std::optional<QString> details;
    Style style = Style::Warning;
    std::vector<std::pair<QString, bool>> buttons; // (title, destructive)
    // The informative text: text, then "\n\nDetails: " and the details.
    QString informativeText() const;
};

// The one way the model asks the user something or tells of a failure: the
// quit and eject flows hand their dialogs to the presenter the views install
// at start-up. completion gets the zero-based index of the chosen button (-1
// when the alert went away without a choice).
class AlertPresenter {
public:
    virtual ~AlertPresenter() = default;
    virtual void present(const AlertRequest& request, std::function<void(int)> completion) = 0;

    // The program's presenter (null until the views install one; tests
    // install fakes).
    static void install(AlertPresenter* presenter);
    static AlertPresenter* installed();
    // Shows the request on queue after delayMs through the presenter
    // installed then. Without a way to ask, nothing is confirmed: completion
    // gets -1.
    static void presentAfter(Scheduler& queue, std::int64_t delayMs, AlertRequest request,
                             std::function<void(int)> completion);
};
